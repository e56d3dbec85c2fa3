#ifndef QNAGENT_OUTSIDE_TEXT_CIPHER_FORMAT_H_
#define QNAGENT_OUTSIDE_TEXT_CIPHER_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qnagent/automation_error.h"
#include "qnagent/text.h"

namespace qnagent::outside {

// The stored form of an enciphered text, identical on every platform; every
// build must write and read exactly this form:
//
//   "v1:" + base64(salt | nonce | ciphertext | tag)
//
// - salt: kSaltSize random bytes; the AES key is PBKDF2-HMAC-SHA256 of the
//   UTF-8 of the key text and the salt, kKeyIterations iterations, kKeySize
//   bytes;
// - nonce: kNonceSize random bytes; AES-256-GCM under that key, no
//   associated data;
// - ciphertext: as long as the UTF-8 of the text; tag: kTagSize bytes;
// - base64: standard alphabet, "=" padding, no line breaks. Decoding is
//   strict (no other characters, canonical padding), so one stored text has
//   exactly one spelling.
//
// The pieces are named here for the backends and for the tests that pin
// fixed vectors.
inline constexpr std::string_view kSealedPrefix = "v1:";
inline constexpr size_t kSaltSize = 16;
inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;
inline constexpr size_t kKeySize = 32;
inline constexpr uint32_t kKeyIterations = 100000;

// The stored form of `text` under `key` with the given salt and nonce;
// Encrypt draws them at random. Raises kPlatformFailed.
Text SealWith(const Text& text, const Text& key, std::string_view salt, std::string_view nonce);

// Reverses SealWith. Raises kCannotDecipher.
Text OpenSealed(const Text& sealed, const Text& key);

// kPlatformFailed naming the platform call that failed, for the backends.
AutomationError CipherPlatformError(std::string_view what);

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_TEXT_CIPHER_FORMAT_H_
