#include "outside/common/temporary_file_name.h"

#include <string>

#include "outside/common/random_suffix.h"

namespace qnagent::outside {
namespace {

constexpr TextView kInfix = u".tmp-";
constexpr size_t kRandomDigits = 16;

bool AllOf(TextView text, TextView characters) {
  return !text.empty() && text.find_first_not_of(characters) == TextView::npos;
}

}  // namespace

Text TemporaryFileName(const Text& path, uint64_t process_id) {
  return path + Text(kInfix) + FromUtf8(std::to_string(process_id)) + u"-" +
         FromUtf8(RandomSuffix());
}

bool IsTemporaryFileName(TextView name, TextView base) {
  if (!name.starts_with(base) || !name.substr(base.size()).starts_with(kInfix)) return false;
  name.remove_prefix(base.size() + kInfix.size());
  const size_t dash = name.find(u'-');
  if (dash == TextView::npos || !AllOf(name.substr(0, dash), u"0123456789")) return false;
  const TextView random = name.substr(dash + 1);
  return random.size() == kRandomDigits && AllOf(random, u"0123456789abcdef");
}

}  // namespace qnagent::outside
