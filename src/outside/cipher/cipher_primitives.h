#ifndef QNAGENT_OUTSIDE_CIPHER_CIPHER_PRIMITIVES_H_
#define QNAGENT_OUTSIDE_CIPHER_CIPHER_PRIMITIVES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace qnagent::outside {

// The cryptographic building blocks of the text cipher, one backend per
// platform (OpenSSL, CNG). Bytes travel in std::string. Each raises
// AutomationError when the platform fails.

// `count` bytes from the platform's secure random source.
std::string RandomBytes(size_t count);

// PBKDF2-HMAC-SHA256 of `secret` and `salt`, 32 bytes.
std::string DeriveKey(std::string_view secret, std::string_view salt, uint32_t iterations);

// AES-256-GCM with a 12-byte `nonce` and no associated data: the ciphertext
// followed by the 16-byte tag.
std::string SealAesGcm(std::string_view key, std::string_view nonce, std::string_view plain);

// Reverses SealAesGcm; returns false when the tag does not verify.
bool OpenAesGcm(std::string_view key, std::string_view nonce, std::string_view sealed,
                std::string& plain);

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_CIPHER_CIPHER_PRIMITIVES_H_
