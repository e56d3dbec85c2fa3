// The charset parameter of a Content-Type value, the same on every platform.
#include <string>
#include <string_view>

#include "automation/ascii.h"
#include "outside/text/charset_decoding.h"

namespace qnagent::outside {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string CharsetOf(std::string_view content_type) {
  // Parameters follow the media type, each "; name=value", where a value may
  // be quoted and then may hold ";" itself.
  size_t at = content_type.find(';');
  while (at != std::string_view::npos) {
    ++at;
    const size_t equals = content_type.find_first_of("=;", at);
    if (equals == std::string_view::npos) return "";
    if (content_type[equals] == ';') {
      at = equals;
      continue;
    }
    const std::string name = automation::LowerAscii(Trim(content_type.substr(at, equals - at)));
    size_t value_start = equals + 1;
    while (value_start < content_type.size() && IsBlank(content_type[value_start])) ++value_start;
    std::string_view value;
    size_t next;
    if (value_start < content_type.size() && content_type[value_start] == '"') {
      // Charset names hold neither quotes nor backslashes, so the value ends
      // at the next quote; a name with escapes in it is no charset anyway.
      const size_t close = content_type.find('"', value_start + 1);
      value = content_type.substr(value_start + 1, close == std::string_view::npos
                                                       ? std::string_view::npos
                                                       : close - value_start - 1);
      next = close == std::string_view::npos ? close : content_type.find(';', close);
    } else {
      next = content_type.find(';', value_start);
      value = Trim(content_type.substr(value_start,
                                       next == std::string_view::npos ? next : next - value_start));
    }
    if (name == "charset") return automation::LowerAscii(value);
    at = next;
  }
  return "";
}

}  // namespace qnagent::outside
