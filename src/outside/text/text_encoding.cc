#include "outside/text/text_encoding.h"

#include <cstdint>

namespace qnagent::outside {

bool IsUtf8(std::string_view bytes) {
  const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = at + bytes.size();
  while (at < end) {
    const unsigned char lead = *at;
    if (lead < 0x80) {
      ++at;
      continue;
    }
    size_t length;
    uint32_t value;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      value = lead & 0x07;
    } else {
      return false;
    }
    if (static_cast<size_t>(end - at) < length) return false;
    for (size_t i = 1; i < length; ++i) {
      if ((at[i] & 0xC0) != 0x80) return false;
      value = value << 6 | (at[i] & 0x3F);
    }
    // The shortest form only, and scalar values only.
    if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000) || value > 0x10FFFF ||
        (value >= 0xD800 && value <= 0xDFFF)) {
      return false;
    }
    at += length;
  }
  return true;
}

bool HasUnpairedSurrogate(TextView text) { return FindUnpairedSurrogate(text) != Text::npos; }

size_t FindUnpairedSurrogate(TextView text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      return i;
    }
  }
  return Text::npos;
}

}  // namespace qnagent::outside
