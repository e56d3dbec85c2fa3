// The leading-number conversion, checked against a second reading of the same
// rules built on the C library's strtod and an explicit half-to-even rounding.
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "automation/conversions.h"
#include "fuzz_support.h"

namespace qnagent::fuzz {
namespace {

bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Half to even, by hand; nothing when the result leaves 32 bits.
std::optional<int32_t> RoundHalfEven(double value) {
  if (std::isnan(value)) return std::nullopt;
  double rounded = std::floor(value + 0.5);
  if (rounded - value == 0.5 && std::fmod(rounded, 2.0) != 0.0) rounded -= 1.0;
  // floor(x + 0.5) can round up when x + 0.5 is not exact; step back then.
  if (rounded - value > 0.5) rounded -= 1.0;
  if (rounded < -2147483648.0 || rounded > 2147483647.0) return std::nullopt;
  return static_cast<int32_t>(rounded);
}

// The expected result, or nothing for an overflow.
std::optional<int32_t> Reference(TextView text) {
  Text compact;
  for (const char16_t c : text) {
    if (c != u' ' && c != u'\t' && c != u'\n') compact += c;
  }
  if (compact.size() >= 2 && compact[0] == u'&') {
    const char16_t letter = compact[1];
    const int radix = (letter == u'h' || letter == u'H')   ? 16
                      : (letter == u'o' || letter == u'O') ? 8
                                                           : 0;
    if (radix != 0) {
      uint64_t value = 0;
      for (size_t i = 2; i < compact.size(); ++i) {
        const char16_t c = compact[i];
        int digit = -1;
        if (IsAsciiDigit(c)) digit = c - u'0';
        if (radix == 16 && c >= u'a' && c <= u'f') digit = c - u'a' + 10;
        if (radix == 16 && c >= u'A' && c <= u'F') digit = c - u'A' + 10;
        if (digit < 0 || digit >= radix) break;
        value = value * radix + static_cast<uint64_t>(digit);
        if (value > 0xFFFFFFFFull) return std::nullopt;
      }
      return static_cast<int32_t>(static_cast<uint32_t>(value));
    }
  }
  // The longest prefix of the form [sign] digits [. digits] [e [sign] digits]
  // with at least one digit in the mantissa.
  std::string number;
  size_t i = 0;
  if (i < compact.size() && (compact[i] == u'+' || compact[i] == u'-')) {
    number += static_cast<char>(compact[i++]);
  }
  bool any_digit = false;
  while (i < compact.size() && IsAsciiDigit(compact[i])) {
    number += static_cast<char>(compact[i++]);
    any_digit = true;
  }
  if (i < compact.size() && compact[i] == u'.') {
    number += '.';
    ++i;
    while (i < compact.size() && IsAsciiDigit(compact[i])) {
      number += static_cast<char>(compact[i++]);
      any_digit = true;
    }
  }
  if (!any_digit) return 0;
  if (i < compact.size() && (compact[i] == u'e' || compact[i] == u'E')) {
    size_t j = i + 1;
    std::string exponent = "e";
    if (j < compact.size() && (compact[j] == u'+' || compact[j] == u'-')) {
      exponent += static_cast<char>(compact[j++]);
    }
    if (j < compact.size() && IsAsciiDigit(compact[j])) {
      while (j < compact.size() && IsAsciiDigit(compact[j])) {
        exponent += static_cast<char>(compact[j++]);
      }
      number += exponent;
    }
  }
  return RoundHalfEven(std::strtod(number.c_str(), nullptr));
}

std::optional<int32_t> Actual(TextView text) {
  return ValueUnlessError(6, [&] { return automation::LeadingNumberToInt32(text); });
}

void Check(const Text& text) {
  const std::optional<int32_t> actual = Actual(text);
  const std::optional<int32_t> expected = Reference(text);
  if (actual != expected) {
    std::fprintf(stderr, "\"%s\": got %s, expected %s\n", ToUtf8(text).c_str(),
                 actual ? std::to_string(*actual).c_str() : "overflow",
                 expected ? std::to_string(*expected).c_str() : "overflow");
    std::abort();
  }
  // Reading stops at a character that cannot continue a number.
  FUZZ_CHECK(Actual(text + u"z") == actual);

  // Where the whole text is one number with nothing to ignore inside it, the
  // whole-number reading agrees with the leading-number one.
  if (text.find_first_of(u" \t\n") == Text::npos) {
    double whole = 0;
    if (automation::ParseWholeNumber(text, whole)) {
      const std::optional<int32_t> rounded =
          ValueUnlessError(6, [&] { return automation::RoundToInt32(whole); });
      FUZZ_CHECK(rounded == actual);
    }
  }
}

}  // namespace
}  // namespace qnagent::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::setlocale(LC_NUMERIC, "C");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qnagent::fuzz::Check(qnagent::fuzz::FuzzText(qnagent::fuzz::AsBytes(data, size)));
  return 0;
}
