// GetInputValue, checked against a plain reading of its three searches with
// std::u16string::find on folded copies of the page and the name.
// Input: name, NUL, page.
#include <optional>

#include "fuzz_support.h"
#include "web/login_idp.h"

namespace qnagent::fuzz {
namespace {

// The expected value, or nothing where error 5 is due.
std::optional<Text> Reference(const Text& page, const Text& name) {
  const Text folded = AsciiLower(page);
  const size_t p = folded.find(AsciiLower(u"\"" + name + u"\""));
  if (p == Text::npos) return std::nullopt;  // the second search would start at 0
  const size_t value = folded.find(u"value=\"", p);
  // 1-based, as the searches count: just after the quote of VALUE=", or 7
  // when there is none.
  const size_t s = (value == Text::npos ? 0 : value + 1) + 7;
  const size_t quote = s - 1 < page.size() ? page.find(u'"', s - 1) : Text::npos;
  const size_t e = quote == Text::npos ? 0 : quote + 1;
  if (e < s) return std::nullopt;
  return page.substr(s - 1, e - s);
}

void Check(std::string_view input) {
  const size_t separator = input.find('\0');
  const Text name = FuzzText(input.substr(0, separator));
  const Text page =
      separator == std::string_view::npos ? Text() : FuzzText(input.substr(separator + 1));
  const Text page_before = page;
  const Text name_before = name;
  const std::optional<Text> actual =
      ValueUnlessError(5, [&] { return web::GetInputValue(page, name); });
  FUZZ_CHECK(actual == Reference(page, name));
  FUZZ_CHECK(page == page_before && name == name_before);
  if (actual) FUZZ_CHECK(actual->find(u'"') == Text::npos);
}

}  // namespace
}  // namespace qnagent::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qnagent::fuzz::Check(qnagent::fuzz::AsBytes(data, size));
  return 0;
}
