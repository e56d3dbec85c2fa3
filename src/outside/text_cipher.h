#ifndef QNAGENT_OUTSIDE_TEXT_CIPHER_H_
#define QNAGENT_OUTSIDE_TEXT_CIPHER_H_

#include <memory>

#include "qnagent/text.h"

namespace qnagent::outside {

// The text cipher component: authenticated encryption of short texts under a
// text key, producing one line of printable text.
class TextCipher {
 public:
  static constexpr char16_t kClassId[] = u"{9A4F0C63-1E2B-4D87-8C5A-E3B60F7D1A33}";

  virtual ~TextCipher() = default;

  // Enciphers `text` under `key`; a fresh salt and nonce make every call's
  // output different. Neither argument is changed.
  virtual Text Encrypt(Text& text, Text& key) = 0;

  // Reverses Encrypt. Raises AutomationError for text that was tampered
  // with, truncated, enciphered under another key or not made by Encrypt.
  virtual Text Decrypt(Text& text, Text& key) = 0;
};

std::shared_ptr<TextCipher> NewTextCipher();

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_TEXT_CIPHER_H_
