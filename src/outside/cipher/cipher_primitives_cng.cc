// The cipher primitives over Windows CNG (bcrypt).
#include <windows.h>
// bcrypt.h needs the types windows.h declares.
#include <bcrypt.h>

#include <climits>
#include <cstdio>
#include <string>

#include "outside/cipher/cipher_primitives.h"
#include "outside/cipher/text_cipher_format.h"

namespace qnagent::outside {
namespace {

// From ntstatus.h, which cannot be included beside windows.h without
// redefinition warnings.
constexpr NTSTATUS kAuthTagMismatch = static_cast<NTSTATUS>(0xC000A002L);

// NTSTATUS carries its severity in the top bits, so errors such as 0xC000A002 are negative as a
// signed value, while success and informational codes are not.
bool Succeeded(NTSTATUS status) { return status >= 0; }

UCHAR* Bytes(std::string_view bytes) {
  // CNG takes input buffers as non-const pointers but does not write to them.
  return reinterpret_cast<UCHAR*>(const_cast<char*>(bytes.data()));
}

// Chosen for a non-const std::string, which CNG may write into; const strings and views take the
// overload above, for input only.
UCHAR* Bytes(std::string& bytes) { return reinterpret_cast<UCHAR*>(bytes.data()); }

ULONG Length(std::string_view bytes) {
  // CNG counts in ULONG, so a larger size_t would be cut short by the cast. Throwing here keeps a
  // text from being processed in part.
  if (bytes.size() > INT_MAX / 2) throw CipherPlatformError("input too large");
  return static_cast<ULONG>(bytes.size());
}

[[noreturn]] void Fail(const std::string& call, NTSTATUS status) {
  // Eight hex digits and the terminator fit: kAuthTagMismatch would print as C000A002.
  char code[16];
  std::snprintf(code, sizeof code, "%08lX", static_cast<unsigned long>(status));
  throw CipherPlatformError(call + " (status 0x" + code + ")");
}

// An open algorithm provider, closed on destruction.
class Provider {
 public:
  Provider(const wchar_t* algorithm, ULONG flags) {
    const NTSTATUS status = BCryptOpenAlgorithmProvider(&handle_, algorithm, nullptr, flags);
    // When this throws, the destructor does not run, so only a handle that was really opened gets
    // closed.
    if (!Succeeded(status)) Fail("BCryptOpenAlgorithmProvider", status);
  }
  ~Provider() { BCryptCloseAlgorithmProvider(handle_, 0); }
  // A copy would close the same handle twice.
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;

  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// An AES-256 key in GCM mode, destroyed with the object.
class GcmKey {
 public:
  explicit GcmKey(std::string_view key) : provider_(BCRYPT_AES_ALGORITHM, 0) {
    // BCryptGenerateSymmetricKey would also take 16 or 24 bytes and quietly give AES-128 or
    // AES-192.
    if (key.size() != kKeySize) throw CipherPlatformError("AES-256-GCM needs a 32-byte key");
    const wchar_t* mode = BCRYPT_CHAIN_MODE_GCM;
    // The mode must be set on the provider before the key is made, since the key takes its
    // chaining mode from there. The size is in bytes and includes the terminating null.
    NTSTATUS status = BCryptSetProperty(
        provider_.get(), BCRYPT_CHAINING_MODE, reinterpret_cast<UCHAR*>(const_cast<wchar_t*>(mode)),
        static_cast<ULONG>((wcslen(mode) + 1) * sizeof(wchar_t)), 0);
    if (!Succeeded(status)) Fail("BCryptSetProperty (GCM)", status);
    status = BCryptGenerateSymmetricKey(provider_.get(), &handle_, nullptr, 0, Bytes(key),
                                        Length(key), 0);
    if (!Succeeded(status)) Fail("BCryptGenerateSymmetricKey", status);
  }
  ~GcmKey() { BCryptDestroyKey(handle_); }
  GcmKey(const GcmKey&) = delete;
  GcmKey& operator=(const GcmKey&) = delete;

  BCRYPT_KEY_HANDLE get() const { return handle_; }

 private:
  // Declared before the key handle and destroyed after the destructor body, so the provider is
  // still open when the key is destroyed.
  Provider provider_;
  BCRYPT_KEY_HANDLE handle_ = nullptr;
};

// The description of one GCM operation: nonce, no associated data, tag.
BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO GcmInfo(std::string_view nonce, UCHAR* tag) {
  // The returned structure only points at the nonce and the tag, so both buffers must outlive the
  // CNG call that uses it.
  if (nonce.size() != kNonceSize) throw CipherPlatformError("AES-256-GCM needs a 12-byte nonce");
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  // Clears the structure and fills in its size and version, which CNG checks; the associated data
  // thus stays null and empty.
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = Bytes(nonce);
  info.cbNonce = Length(nonce);
  info.pbTag = tag;
  info.cbTag = static_cast<ULONG>(kTagSize);
  return info;
}

}  // namespace

std::string RandomBytes(size_t count) {
  std::string bytes(count, '\0');
  if (count == 0) return bytes;
  const NTSTATUS status =
      BCryptGenRandom(nullptr, Bytes(bytes), Length(bytes), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!Succeeded(status)) Fail("BCryptGenRandom", status);
  return bytes;
}

std::string DeriveKey(std::string_view secret, std::string_view salt, uint32_t iterations) {
  if (iterations == 0) throw CipherPlatformError("BCryptDeriveKeyPBKDF2 needs iterations");
  // The HMAC flag makes the provider serve as the pseudorandom function that PBKDF2 needs; a plain
  // SHA-256 provider would not do.
  const Provider hmac(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  std::string key(kKeySize, '\0');
  // An empty secret is still a key; the pointer must then be non-null for
  // some implementations, so it points at an empty buffer.
  static UCHAR empty = 0;
  const NTSTATUS status =
      BCryptDeriveKeyPBKDF2(hmac.get(), secret.empty() ? &empty : Bytes(secret), Length(secret),
                            salt.empty() ? &empty : Bytes(salt), Length(salt), iterations,
                            Bytes(key), static_cast<ULONG>(key.size()), 0);
  if (!Succeeded(status)) Fail("BCryptDeriveKeyPBKDF2", status);
  return key;
}

std::string SealAesGcm(std::string_view key, std::string_view nonce, std::string_view plain) {
  const GcmKey gcm(key);
  std::string sealed(plain.size() + kTagSize, '\0');
  // CNG writes the tag straight behind the ciphertext: a 5-byte text gives 21 bytes, ciphertext in
  // 0 to 4 and tag in 5 to 20.
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = GcmInfo(nonce, Bytes(sealed) + plain.size());
  ULONG written = 0;
  // The whole text goes through in one call, so no chaining IV is passed; the nonce travels in
  // `info`. The output size given is that of the text alone, which keeps the ciphertext out of the
  // tag's bytes.
  const NTSTATUS status = BCryptEncrypt(
      gcm.get(), plain.empty() ? nullptr : Bytes(plain), Length(plain), &info, nullptr, 0,
      plain.empty() ? nullptr : Bytes(sealed), Length(plain), &written, 0);
  if (!Succeeded(status) || written != plain.size()) Fail("BCryptEncrypt (AES-256-GCM)", status);
  return sealed;
}

bool OpenAesGcm(std::string_view key, std::string_view nonce, std::string_view sealed,
                std::string& plain) {
  // Too short to hold a tag, which counts as not verifying and not as a platform failure. Exactly
  // 16 bytes is valid in form: the sealed empty text.
  if (sealed.size() < kTagSize) return false;
  const std::string_view cipher_text = sealed.substr(0, sealed.size() - kTagSize);
  // A copy, because the tag field of `info` is a non-const pointer; it has to live until
  // BCryptDecrypt returns.
  std::string tag(sealed.substr(cipher_text.size()));
  const GcmKey gcm(key);
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = GcmInfo(nonce, Bytes(tag));
  std::string out(cipher_text.size(), '\0');
  ULONG written = 0;
  const NTSTATUS status = BCryptDecrypt(
      gcm.get(), cipher_text.empty() ? nullptr : Bytes(cipher_text), Length(cipher_text), &info,
      nullptr, 0, cipher_text.empty() ? nullptr : Bytes(out), Length(cipher_text), &written, 0);
  // A tag that does not verify is altered text or the wrong key.
  if (status == kAuthTagMismatch) return false;
  if (!Succeeded(status) || written != cipher_text.size()) {
    Fail("BCryptDecrypt (AES-256-GCM)", status);
  }
  // Reached only after the tag has verified, so the caller's `plain` is unchanged when this
  // returns false or throws.
  plain = std::move(out);
  return true;
}

}  // namespace qnagent::outside
