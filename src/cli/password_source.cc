#include "cli/password_source.h"

#include <istream>

#include "automation/wipe.h"

namespace qnagent::cli {

std::optional<std::string> ReadFirstLine(std::istream& in) {
  // Large enough that a password never lives in the text's own small
  // buffer (which a move would copy and leave behind); doubled by hand so
  // that each old buffer is wiped before it is freed.
  std::string line;
  line.reserve(256);
  bool any = false;
  for (char c; in.get(c);) {
    any = true;
    if (c == '\n') break;
    if (line.size() == line.capacity()) {
      std::string larger;
      larger.reserve(line.capacity() * 2);
      larger.assign(line);
      WipeSecret(line);
      line.swap(larger);
    }
    line.push_back(c);
  }
  if (!any) return std::nullopt;
  while (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void WipeSecret(std::string& secret) { automation::WipeText(secret); }
void WipeSecret(std::u16string& secret) { automation::WipeText(secret); }

}  // namespace qnagent::cli
