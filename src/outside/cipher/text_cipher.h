#ifndef QNAGENT_OUTSIDE_CIPHER_TEXT_CIPHER_H_
#define QNAGENT_OUTSIDE_CIPHER_TEXT_CIPHER_H_

#include <cstdint>
#include <memory>

#include "qnagent/text.h"

namespace qnagent::outside {

// The source every error of the text cipher component carries.
inline constexpr char16_t kTextCipherSource[] = u"QNAGENT.TextCipher";

// Error numbers of the text cipher component. Descriptions never hold the
// text or the key.
enum class CipherFailure : int32_t {
  kCannotDecipher = 1201,  // the stored text cannot be deciphered under the key
  kPlatformFailed = 1202,  // the platform's random source or cipher failed
  kKeyUnusable = 1203,     // the key file is there but cannot be read or holds no key
};

// The text cipher component: authenticated encryption of short texts under a
// text key, producing one line of printable text whose forms
// text_cipher_format.h defines. The key text chooses the form: a passphrase
// (stretched), a random key (used as it is) or, on Windows, the system's
// data protection.
class TextCipher {
 public:
  static constexpr char16_t kClassId[] = u"{9A4F0C63-1E2B-4D87-8C5A-E3B60F7D1A33}";

  virtual ~TextCipher() = default;

  // Enciphers `text` under `key`; a fresh salt and nonce make every call's
  // output different. Neither argument is changed. Unpaired surrogates in
  // `text` come back as U+FFFD. Raises kPlatformFailed when the platform's
  // cipher fails.
  virtual Text Encrypt(const Text& text, const Text& key) = 0;

  // Reverses Encrypt; "v1:" texts decipher under every key text's
  // passphrase. Raises kCannotDecipher for text that was tampered with,
  // truncated, enciphered under another key, protected for another user or
  // computer, or not made by Encrypt.
  virtual Text Decrypt(const Text& text, const Text& key) = 0;
};

std::shared_ptr<TextCipher> NewTextCipher();

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_CIPHER_TEXT_CIPHER_H_
