#include "automation/conversions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "automation/ascii.h"
#include "automation/standard_errors.h"

namespace qnagent::automation {
namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

int DigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return 99;
}

// The power of ten of the leading significant digit of a decimal number text
// ("123e-1" is 1, "0.005" is -3), saturating far beyond the double range.
int64_t DecimalMagnitude(const std::string& ascii) {
  constexpr int64_t kFar = int64_t{1} << 40;
  const size_t exponent_at = ascii.find_first_of("eE");
  const std::string mantissa = ascii.substr(0, exponent_at);
  int64_t exponent = 0;
  if (exponent_at != std::string::npos) {
    size_t i = exponent_at + 1;
    const bool negative = i < ascii.size() && ascii[i] == '-';
    if (i < ascii.size() && (ascii[i] == '-' || ascii[i] == '+')) ++i;
    for (; i < ascii.size(); ++i) exponent = std::min(kFar, exponent * 10 + (ascii[i] - '0'));
    if (negative) exponent = -exponent;
  }
  const size_t point = std::min(mantissa.find('.'), mantissa.size());
  const size_t first = mantissa.find_first_of("123456789");
  if (first == std::string::npos) return -kFar;  // all zeros
  const int64_t lead = first < point ? static_cast<int64_t>(point - first) - 1
                                     : -static_cast<int64_t>(first - point);
  return lead + exponent;
}

// Reads the longest number at the start of `text`. `consumed` is how many
// code units it took (0 when there is no number at all).
double ScanNumber(TextView text, size_t& consumed) {
  consumed = 0;
  if (text.size() >= 2 && text[0] == u'&') {
    const char16_t radix_letter = text[1] | 0x20;
    const int radix = radix_letter == u'h' ? 16 : radix_letter == u'o' ? 8 : 0;
    if (radix != 0) {
      uint64_t value = 0;
      double beyond_32_bits = 0;
      size_t i = 2;
      for (; i < text.size() && DigitValue(text[i]) < radix; ++i) {
        if (beyond_32_bits != 0) {
          beyond_32_bits = beyond_32_bits * radix + DigitValue(text[i]);
        } else if ((value = value * radix + DigitValue(text[i])) > 0xFFFFFFFFull) {
          beyond_32_bits = static_cast<double>(value);
        }
      }
      if (i == 2) return 0;
      consumed = i;
      // Up to 32 bits the digits are a bit pattern ("&HFFFFFFFF" is -1).
      // Beyond, the number is simply large: whoever needs 32 bits raises the
      // overflow, and a text that only has to be a number (TextToBool) is one.
      if (beyond_32_bits != 0) return beyond_32_bits;
      return static_cast<int32_t>(static_cast<uint32_t>(value));
    }
  }
  std::string ascii;
  size_t i = 0;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
    ascii += static_cast<char>(text[i++]);
  size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ascii += static_cast<char>(text[i++]), ++digits;
  if (i < text.size() && text[i] == u'.') {
    ascii += '.';
    ++i;
    while (i < text.size() && IsDigit(text[i])) ascii += static_cast<char>(text[i++]), ++digits;
  }
  if (digits == 0) return 0;
  consumed = i;
  if (i < text.size() && (text[i] | 0x20) == u'e') {
    size_t j = i + 1;
    std::string exponent = "e";
    if (j < text.size() && (text[j] == u'+' || text[j] == u'-'))
      exponent += static_cast<char>(text[j++]);
    const size_t first_digit = j;
    while (j < text.size() && IsDigit(text[j])) exponent += static_cast<char>(text[j++]);
    if (j > first_digit) {
      ascii += exponent;
      consumed = j;
    }
  }
  if (ascii[0] == '+') ascii.erase(0, 1);
  double value = 0;
  const auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too large is an overflow; too small to represent is simply zero. A
    // negative exponent alone does not tell which: many digits can outweigh it.
    return DecimalMagnitude(ascii) > 0 ? HUGE_VAL : 0.0;
  }
  return value;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n'; }

}  // namespace

int32_t RoundToInt32(double value) {
  const double rounded = std::nearbyint(value);
  if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) throw Overflow();
  return static_cast<int32_t>(rounded);
}

int32_t LeadingNumberToInt32(TextView text) {
  // Up to nine plain digits (a port as written in an address) are their own
  // value, with no copy and no number scanner; anything else goes the long way.
  if (!text.empty() && text.size() <= 9 &&
      std::all_of(text.begin(), text.end(), [](char16_t c) { return IsDigit(c); })) {
    int32_t value = 0;
    for (const char16_t c : text) value = value * 10 + (c - u'0');
    return value;
  }
  Text compact;
  compact.reserve(text.size());
  for (char16_t c : text) {
    if (!IsBlank(c)) compact += c;
  }
  size_t consumed = 0;
  return RoundToInt32(ScanNumber(compact, consumed));
}

bool ParseWholeNumber(TextView text, double& value) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && (text[begin] == u' ' || text[begin] == u'\t')) ++begin;
  while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
  const TextView core = text.substr(begin, end - begin);
  size_t consumed = 0;
  value = ScanNumber(core, consumed);
  return consumed != 0 && consumed == core.size();
}

bool TextToBool(TextView text) {
  if (EqualsNoCase(text, u"true")) return true;
  if (EqualsNoCase(text, u"false")) return false;
  double value = 0;
  if (!ParseWholeNumber(text, value)) throw TypeMismatch();
  return value != 0;
}

}  // namespace qnagent::automation
