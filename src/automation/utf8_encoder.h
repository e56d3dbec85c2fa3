#ifndef QNAGENT_AUTOMATION_UTF8_ENCODER_H_
#define QNAGENT_AUTOMATION_UTF8_ENCODER_H_

#include <cstddef>
#include <cstdint>

#include "qnagent/text.h"

namespace qnagent::automation {

// The UTF-8 bytes of the character that starts at `text[at]`: a surrogate
// pair is one character, an unpaired surrogate is U+FFFD. Writes up to four
// bytes to `out`, returns how many, and moves `at` past the character's last
// unit.
inline size_t EncodeUtf8Character(TextView text, size_t& at, unsigned char out[4]) {
  uint32_t c = text[at];
  if (c >= 0xD800 && c <= 0xDBFF && at + 1 < text.size() && text[at + 1] >= 0xDC00 &&
      text[at + 1] <= 0xDFFF) {
    c = 0x10000 + ((c - 0xD800) << 10) + (text[at + 1] - 0xDC00);
    ++at;
  } else if (c >= 0xD800 && c <= 0xDFFF) {
    c = 0xFFFD;
  }
  ++at;
  if (c < 0x80) {
    out[0] = static_cast<unsigned char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
  out[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
  return 4;
}

}  // namespace qnagent::automation

#endif  // QNAGENT_AUTOMATION_UTF8_ENCODER_H_
