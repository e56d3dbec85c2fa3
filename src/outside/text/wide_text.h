#ifndef QNAGENT_OUTSIDE_TEXT_WIDE_TEXT_H_
#define QNAGENT_OUTSIDE_TEXT_WIDE_TEXT_H_

// For the Windows backends only: there wchar_t is a UTF-16 code unit, so a
// text passes to the wide API calls unchanged.

#include <string>

#include "qnagent/text.h"

namespace qnagent::outside {

// `text` with a terminating zero, for calls that take a plain wide string.
inline std::wstring WideString(TextView text) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide strings are UTF-16 here");
  return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_TEXT_WIDE_TEXT_H_
