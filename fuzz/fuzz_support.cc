/*
 * Turns arbitrary fuzz bytes into text and fields, and stops the process on an error number the
 * caller did not list. Decoding has no failure path, so no input is lost before a check sees it.
 * No state is kept between calls, so a saved input replays identically.
 */
#include "fuzz_support.h"

namespace qnagent::fuzz {

Text FuzzText(std::string_view bytes) {
  Text text;
  // Enough for any input, since no branch appends more code units than the bytes it consumes.
  text.reserve(bytes.size());
  size_t i = 0;
  const auto byte = [&bytes](size_t at) { return static_cast<unsigned char>(bytes[at]); };
  const auto continuation = [&](size_t at) {
    return at < bytes.size() && (byte(at) & 0xC0) == 0x80;
  };
  while (i < bytes.size()) {
    const unsigned char b0 = byte(i);
    if (b0 >= 0xC2 && b0 <= 0xDF && continuation(i + 1)) {
      text += static_cast<char16_t>((b0 & 0x1F) << 6 | (byte(i + 1) & 0x3F));
      i += 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF && continuation(i + 1) && continuation(i + 2) &&
               (b0 != 0xE0 || byte(i + 1) >= 0xA0)) {
      // Surrogates (ED A0..BF) are let through on purpose: they are the only
      // way to reach unpaired code units from readable input.
      text += static_cast<char16_t>((b0 & 0x0F) << 12 | (byte(i + 1) & 0x3F) << 6 |
                                    (byte(i + 2) & 0x3F));
      i += 3;
    } else if (b0 >= 0xF0 && b0 <= 0xF4 && continuation(i + 1) && continuation(i + 2) &&
               continuation(i + 3)) {
      const uint32_t c = (b0 & 0x07u) << 18 | (byte(i + 1) & 0x3Fu) << 12 |
                         (byte(i + 2) & 0x3Fu) << 6 | (byte(i + 3) & 0x3Fu);
      // Overlong forms and values past U+10FFFF fail here; then only the lead byte is consumed,
      // and its continuation bytes are decoded afresh.
      if (c >= 0x10000 && c <= 0x10FFFF) {
        // U+1F600 leaves 0xF600 after the subtraction, giving D83D and then DE00.
        text += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        text += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        i += 4;
        continue;
      }
      text += static_cast<char16_t>(b0);
      ++i;
    } else {
      text += static_cast<char16_t>(b0);
      ++i;
    }
  }
  return text;
}

std::vector<std::string_view> SplitFields(std::string_view bytes, char separator) {
  std::vector<std::string_view> fields;
  for (;;) {
    const size_t at = bytes.find(separator);
    // The pieces point into the caller's bytes, which must outlive them. Without a further
    // separator, `at` is npos and this takes the whole rest.
    fields.push_back(bytes.substr(0, at));
    if (at == std::string_view::npos) return fields;
    bytes.remove_prefix(at + 1);
  }
}

Text AsciiLower(TextView text) {
  Text lower(text);
  for (char16_t& c : lower) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  return lower;
}

void RequireErrorNumber(const AutomationError& error, std::initializer_list<int32_t> allowed) {
  for (const int32_t number : allowed) {
    if (error.number() == number) return;
  }
  std::fprintf(stderr, "unexpected automation error: %s\n", error.what());
  std::abort();
}

}  // namespace qnagent::fuzz
