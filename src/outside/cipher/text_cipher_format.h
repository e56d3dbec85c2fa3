#ifndef QNAGENT_OUTSIDE_CIPHER_TEXT_CIPHER_FORMAT_H_
#define QNAGENT_OUTSIDE_CIPHER_TEXT_CIPHER_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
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
//
// Two more forms exist for keys that need no stretching. The key text tells
// which one Encrypt writes; Decrypt reads each form under the key text that
// wrote it, and reads "v1:" under every key text (PBKDF2 of the whole text),
// so that texts written before these forms keep working:
//
// - A random key: key text kRawKeyPrefix + base64(kKeySize bytes). Its texts
//   are
//
//     "v2:" + base64(nonce | ciphertext | tag)
//
//   AES-256-GCM under those bytes as they are, nonce, ciphertext and tag as
//   for "v1:". A user's own key (keyring, private key file) has this form.
//
// - Windows data protection: key text kProtectedKeyPrefix + a passphrase
//   (the first line of "cipher.key", or the shipped default key). Its texts
//   are
//
//     "p1:" + base64(blob)
//
//   where blob is what CryptProtectData returns for the UTF-8 of the text,
//   with the UTF-8 of the passphrase as the optional entropy, no description,
//   the current user's scope (no CRYPTPROTECT_LOCAL_MACHINE) and
//   CRYPTPROTECT_UI_FORBIDDEN. CryptUnprotectData with the same entropy
//   reverses it for the same user on the same computer only. "v1:" texts
//   under such a key are read under the passphrase alone. Other platforms
//   cannot read "p1:" texts.
inline constexpr std::string_view kRawKeyPrefix = "raw256:";
inline constexpr std::string_view kRawSealedPrefix = "v2:";
inline constexpr std::string_view kProtectedKeyPrefix = "dpapi:";
inline constexpr std::string_view kProtectedPrefix = "p1:";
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

// The stored form of `text` under the random `key_bytes` with the given
// nonce. Raises kPlatformFailed.
Text SealRawWith(const Text& text, std::string_view key_bytes, std::string_view nonce);

// kRawKeyPrefix + base64 of `key_bytes`, and back: the bytes of a random key
// text, or nothing when `key` is not one.
std::string RawKeyText(std::string_view key_bytes);
std::optional<std::string> RawKeyBytes(std::string_view key);

// kPlatformFailed naming the platform call that failed, for the backends.
AutomationError CipherPlatformError(std::string_view what);

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_CIPHER_TEXT_CIPHER_FORMAT_H_
