#ifndef QNAGENT_FUZZ_FUZZ_SUPPORT_H_
#define QNAGENT_FUZZ_FUZZ_SUPPORT_H_

// Helpers shared by the fuzz targets: turning raw input into automation text,
// splitting it into fields, and failing loudly when a property does not hold.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qnagent/automation_error.h"
#include "qnagent/text.h"

// Aborts with the failed condition, so libFuzzer saves the input as a crash.
#define FUZZ_CHECK(condition)                                                               \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (false)

namespace qnagent::fuzz {

// The input as automation text, decoded leniently so that every code unit can
// be reached while seeds stay readable: well-formed UTF-8 gives its
// characters, a three-byte form of a surrogate (ED A0 80 .. ED BF BF) gives
// that lone surrogate, and any other byte b gives U+00bb.
Text FuzzText(std::string_view bytes);

// `bytes` cut at every `separator`; always at least one (possibly empty) piece.
std::vector<std::string_view> SplitFields(std::string_view bytes, char separator = '\0');

// The bytes of the fuzz input as a view.
inline std::string_view AsBytes(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Whether the form encoding leaves `c` as it is: ASCII letters and digits and
// "*-._".
inline bool IsFormUnreserved(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u'*' || c == u'-' || c == u'.' || c == u'_';
}

// The value of upper-case hex digit `c`, or -1: the form encoding writes
// upper-case digits only.
inline int UpperHexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// ASCII-only lower case, the folding every case-insensitive comparison here uses.
Text AsciiLower(TextView text);

// Aborts unless `error` carries one of `allowed` numbers: any other error
// means a failure path nobody meant to exist.
void RequireErrorNumber(const AutomationError& error, std::initializer_list<int32_t> allowed);

// What `call()` returns, or nothing when it fails with error number
// `allowed`; any other error aborts as above.
template <typename Call>
auto ValueUnlessError(int32_t allowed, Call call) -> std::optional<decltype(call())> {
  try {
    return call();
  } catch (const AutomationError& error) {
    RequireErrorNumber(error, {allowed});
    return std::nullopt;
  }
}

}  // namespace qnagent::fuzz

#endif  // QNAGENT_FUZZ_FUZZ_SUPPORT_H_
