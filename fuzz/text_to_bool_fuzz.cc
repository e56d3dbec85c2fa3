// Text to boolean: "True"/"False" in any letter case, or a whole number
// (zero is false); anything else is error 13 and nothing else ever fails.
#include <optional>

#include "automation/conversions.h"
#include "fuzz_support.h"

namespace qnagent::fuzz {
namespace {

std::optional<bool> Actual(TextView text) {
  return ValueUnlessError(13, [&] { return automation::TextToBool(text); });
}

Text AsciiUpper(TextView text) {
  Text upper(text);
  for (char16_t& c : upper) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  }
  return upper;
}

void Check(const Text& text) {
  const std::optional<bool> actual = Actual(text);
  const Text lower = AsciiLower(text);
  if (lower == u"true" || lower == u"false") {
    FUZZ_CHECK(actual == (lower == u"true"));
    return;
  }
  double value = 0;
  if (automation::ParseWholeNumber(text, value)) {
    FUZZ_CHECK(actual == (value != 0));
  } else {
    FUZZ_CHECK(!actual.has_value());
  }
  // Letter case never matters: not for the words, not for "&H" numbers or
  // exponents.
  FUZZ_CHECK(Actual(AsciiUpper(text)) == actual);
  FUZZ_CHECK(Actual(lower) == actual);
}

}  // namespace
}  // namespace qnagent::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qnagent::fuzz::Check(qnagent::fuzz::FuzzText(qnagent::fuzz::AsBytes(data, size)));
  return 0;
}
