#ifndef QNAGENT_AUTOMATION_ASCII_H_
#define QNAGENT_AUTOMATION_ASCII_H_

// Letter case of ASCII letters only. The names, keywords and markup the
// component compares are ASCII, and folding nothing else keeps every
// comparison the same in every locale and on every platform.

#include <cstddef>
#include <string>
#include <string_view>

#include "qnagent/text.h"

namespace qnagent::automation {

// `c` with A-Z mapped to a-z; every other unit unchanged.
template <typename Unit>
constexpr Unit FoldAscii(Unit c) {
  return c >= Unit{'A'} && c <= Unit{'Z'} ? static_cast<Unit>(c + ('a' - 'A')) : c;
}

// Whether `c` is 0-9, a-f or A-F.
template <typename Unit>
constexpr bool IsAsciiHexDigit(Unit c) {
  return (c >= Unit{'0'} && c <= Unit{'9'}) ||
         (FoldAscii(c) >= Unit{'a'} && FoldAscii(c) <= Unit{'f'});
}

// Whether `a` and `b` are equal once ASCII letter case is folded.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool EqualsNoCase(TextView a, TextView b);

// A copy of `text` with ASCII letters lower-cased.
std::string LowerAscii(std::string_view text);
Text LowerAscii(TextView text);

// The offset of the first occurrence of `needle` in `haystack` at or after
// `from`, ASCII letter case ignored, or TextView::npos when there is none.
// An empty needle is found at `from` (when `from` lies inside or at the
// end). Allocates nothing; linear in the length searched.
size_t FindNoCase(TextView haystack, TextView needle, size_t from = 0);

}  // namespace qnagent::automation

#endif  // QNAGENT_AUTOMATION_ASCII_H_
