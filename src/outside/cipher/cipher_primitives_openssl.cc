// The cipher primitives over OpenSSL 3's EVP interface.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

#include "outside/cipher/cipher_primitives.h"
#include "outside/cipher/text_cipher_format.h"

namespace qnagent::outside {
namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* Bytes(std::string_view bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

// Picked for non-const strings, the output buffers; views and const strings get the read-only
// overload.
unsigned char* Bytes(std::string& bytes) { return reinterpret_cast<unsigned char*>(bytes.data()); }

// OpenSSL counts in int; texts this large are never settings.
int Length(std::string_view bytes) {
  // The limit, half of INT_MAX, also leaves room for the 16-byte tag and keeps sums of two lengths
  // within int.
  if (bytes.size() > INT_MAX / 2) throw CipherPlatformError("input too large");
  return static_cast<int>(bytes.size());
}

// A context set up for AES-256-GCM with `key` and `nonce`.
CipherContext NewGcmContext(std::string_view key, std::string_view nonce, bool encrypt) {
  // EVP_CipherInit_ex takes bare pointers without lengths, so a shorter key or nonce would be read
  // past its end.
  if (key.size() != kKeySize || nonce.size() != kNonceSize) {
    throw CipherPlatformError("AES-256-GCM needs a 32-byte key and a 12-byte nonce");
  }
  // Owned from here on, so the context is freed on each throw below and in the callers.
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!context) throw CipherPlatformError("EVP_CIPHER_CTX_new");
  // The order matters: the cipher is chosen first, then the nonce length is set, and only then are
  // key and nonce loaded. The first call passes neither, because the length must be known before
  // the nonce is read.
  const int ok =
      EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt) ==
          1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize),
                          nullptr) == 1 &&
      EVP_CipherInit_ex(context.get(), nullptr, nullptr, Bytes(key), Bytes(nonce), encrypt) == 1;
  if (!ok) throw CipherPlatformError("EVP_CipherInit_ex (AES-256-GCM)");
  return context;
}

}  // namespace

std::string RandomBytes(size_t count) {
  std::string bytes(count, '\0');
  // RAND_bytes gives 1 only on success; any other result throws, so a buffer still holding zeros
  // is never returned as random.
  if (count > 0 && RAND_bytes(Bytes(bytes), Length(bytes)) != 1) {
    throw CipherPlatformError("RAND_bytes");
  }
  return bytes;
}

std::string DeriveKey(std::string_view secret, std::string_view salt, uint32_t iterations) {
  std::string key(kKeySize, '\0');
  // OpenSSL takes the count as int: one above INT_MAX would turn negative in the cast. The test
  // comes first, so the derivation does not run with such a count or with zero.
  if (iterations == 0 || iterations > INT_MAX ||
      PKCS5_PBKDF2_HMAC(secret.data(), Length(secret), Bytes(salt), Length(salt),
                        static_cast<int>(iterations), EVP_sha256(), static_cast<int>(key.size()),
                        Bytes(key)) != 1) {
    throw CipherPlatformError("PKCS5_PBKDF2_HMAC");
  }
  return key;
}

std::string SealAesGcm(std::string_view key, std::string_view nonce, std::string_view plain) {
  const CipherContext context = NewGcmContext(key, nonce, true);
  std::string sealed(plain.size() + kTagSize, '\0');
  int length = 0;
  int final_length = 0;
  // The steps run left to right and stop at the first failure. An empty text skips the update and
  // leaves `length` at 0. The tag can be read only after the final step, and goes behind the
  // ciphertext: 5 bytes of text give 21 in all.
  if ((!plain.empty() && EVP_EncryptUpdate(context.get(), Bytes(sealed), &length, Bytes(plain),
                                           Length(plain)) != 1) ||
      EVP_EncryptFinal_ex(context.get(), Bytes(sealed) + length, &final_length) != 1 ||
      static_cast<size_t>(length + final_length) != plain.size() ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          Bytes(sealed) + plain.size()) != 1) {
    throw CipherPlatformError("EVP_Encrypt (AES-256-GCM)");
  }
  return sealed;
}

bool OpenAesGcm(std::string_view key, std::string_view nonce, std::string_view sealed,
                std::string& plain) {
  // Without room for a tag there is nothing to verify, so this is a refusal and not an exception;
  // it comes before the key and nonce are checked.
  if (sealed.size() < kTagSize) return false;
  const std::string_view cipher_text = sealed.substr(0, sealed.size() - kTagSize);
  // Copied because EVP_CIPHER_CTX_ctrl takes a non-const pointer.
  std::string tag(sealed.substr(cipher_text.size()));
  const CipherContext context = NewGcmContext(key, nonce, false);
  // EVP_DecryptUpdate puts out plaintext before the tag is checked. It stays in this local buffer,
  // and `plain` is assigned only once the final step succeeds.
  std::string out(cipher_text.size(), '\0');
  int length = 0;
  if (!cipher_text.empty() && EVP_DecryptUpdate(context.get(), Bytes(out), &length,
                                                Bytes(cipher_text), Length(cipher_text)) != 1) {
    throw CipherPlatformError("EVP_DecryptUpdate (AES-256-GCM)");
  }
  // The expected tag has to be in the context before EVP_DecryptFinal_ex, which does the
  // comparing.
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                          Bytes(tag)) != 1) {
    throw CipherPlatformError("EVP_CTRL_GCM_SET_TAG");
  }
  int final_length = 0;
  // A failed final step is the tag not verifying: altered text or wrong key.
  if (EVP_DecryptFinal_ex(context.get(), Bytes(out) + length, &final_length) != 1) return false;
  out.resize(static_cast<size_t>(length + final_length));
  plain = std::move(out);
  return true;
}

}  // namespace qnagent::outside
