// The text cipher component: the stored form of text_cipher_format.h over
// the cryptography of the platform's backend (cipher_primitives.h).
#include "outside/cipher/text_cipher.h"

#include <array>
#include <string>

#include "outside/cipher/cipher_primitives.h"
#include "outside/cipher/protected_data.h"
#include "outside/cipher/text_cipher_format.h"

namespace qnagent::outside {
namespace {

constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string EncodeBase64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
    uint32_t group = 0;
    for (size_t j = 0; j < 3; ++j) {
      group = group << 8 | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
    }
    for (size_t j = 0; j < 4; ++j) {
      out += j <= n ? kBase64Digits[(group >> (18 - 6 * j)) & 0x3F] : '=';
    }
  }
  return out;
}

bool DecodeBase64(std::string_view text, std::string& bytes) {
  static const std::array<int8_t, 256> kValues = [] {
    std::array<int8_t, 256> values{};
    values.fill(-1);
    for (int8_t i = 0; i < 64; ++i) values[static_cast<unsigned char>(kBase64Digits[i])] = i;
    return values;
  }();
  if (text.size() % 4 != 0) return false;
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  bytes.clear();
  uint32_t group = 0;
  for (size_t i = 0; i < text.size() - padding; ++i) {
    const int8_t value = kValues[static_cast<unsigned char>(text[i])];
    if (value < 0) return false;
    group = group << 6 | static_cast<uint32_t>(value);
    if (i % 4 == 3) {
      bytes += static_cast<char>(group >> 16);
      bytes += static_cast<char>(group >> 8);
      bytes += static_cast<char>(group);
      group = 0;
    }
  }
  // The last group's unused bits must be zero, or two spellings would
  // decode alike.
  if (padding == 1) {
    if ((group & 0x3) != 0) return false;
    bytes += static_cast<char>(group >> 10);
    bytes += static_cast<char>(group >> 2);
  } else if (padding == 2) {
    if ((group & 0xF) != 0) return false;
    bytes += static_cast<char>(group >> 4);
  }
  return true;
}

AutomationError CannotDecipher(std::string_view why) {
  return AutomationError(static_cast<int32_t>(CipherFailure::kCannotDecipher), kTextCipherSource,
                         u"the stored text cannot be deciphered: " + FromUtf8(why));
}

std::string Unpacked(std::string_view stored, std::string_view prefix, size_t least) {
  std::string packed;
  if (!stored.starts_with(prefix) || !DecodeBase64(stored.substr(prefix.size()), packed)) {
    throw CannotDecipher("it is not a text this cipher made");
  }
  if (packed.size() < least) throw CannotDecipher("it is too short, perhaps cut off");
  return packed;
}

Text OpenRawSealed(std::string_view stored, std::string_view key_bytes) {
  const std::string packed = Unpacked(stored, kRawSealedPrefix, kNonceSize + kTagSize);
  const std::string_view view = packed;
  std::string plain;
  if (!OpenAesGcm(key_bytes, view.substr(0, kNonceSize), view.substr(kNonceSize), plain)) {
    throw CannotDecipher("it was altered or enciphered under another key");
  }
  return FromUtf8(plain);
}

Text OpenProtected(std::string_view stored, std::string_view passphrase) {
  const std::string blob = Unpacked(stored, kProtectedPrefix, 1);
  std::string plain;
  if (!UnprotectData(blob, passphrase, plain)) {
    throw CannotDecipher(
        "Windows data protection refused it: it was stored by another user or on another "
        "computer, or altered; the password must be entered again");
  }
  return FromUtf8(plain);
}

// The key text decides the form Encrypt writes (text_cipher_format.h).
class AesGcmTextCipher final : public TextCipher {
 public:
  Text Encrypt(const Text& text, const Text& key) override {
    const std::string key_text = ToUtf8(key);
    if (const auto raw = RawKeyBytes(key_text)) {
      return SealRawWith(text, *raw, RandomBytes(kNonceSize));
    }
    if (key_text.starts_with(kProtectedKeyPrefix)) {
      const std::string blob =
          ProtectData(ToUtf8(text), std::string_view(key_text).substr(kProtectedKeyPrefix.size()));
      return FromUtf8(std::string(kProtectedPrefix) + EncodeBase64(blob));
    }
    return SealWith(text, key, RandomBytes(kSaltSize), RandomBytes(kNonceSize));
  }

  Text Decrypt(const Text& text, const Text& key) override {
    const std::string stored = ToUtf8(text);
    const std::string key_text = ToUtf8(key);
    const std::string_view protected_passphrase =
        key_text.starts_with(kProtectedKeyPrefix)
            ? std::string_view(key_text).substr(kProtectedKeyPrefix.size())
            : std::string_view();
    if (stored.starts_with(kRawSealedPrefix)) {
      const auto raw = RawKeyBytes(key_text);
      if (!raw) throw CannotDecipher("it was enciphered under a user's own key, not this one");
      return OpenRawSealed(stored, *raw);
    }
    if (stored.starts_with(kProtectedPrefix)) {
      if (!key_text.starts_with(kProtectedKeyPrefix)) {
        throw CannotDecipher("it was protected by Windows data protection");
      }
      return OpenProtected(stored, protected_passphrase);
    }
    if (key_text.starts_with(kProtectedKeyPrefix)) {
      return OpenSealed(text, FromUtf8(protected_passphrase));
    }
    return OpenSealed(text, key);
  }
};

}  // namespace

Text SealWith(const Text& text, const Text& key, std::string_view salt, std::string_view nonce) {
  const std::string aes_key = DeriveKey(ToUtf8(key), salt, kKeyIterations);
  std::string packed(salt);
  packed += nonce;
  packed += SealAesGcm(aes_key, nonce, ToUtf8(text));
  return FromUtf8(std::string(kSealedPrefix) + EncodeBase64(packed));
}

Text OpenSealed(const Text& sealed, const Text& key) {
  const std::string stored = ToUtf8(sealed);
  std::string packed;
  if (!stored.starts_with(kSealedPrefix) ||
      !DecodeBase64(std::string_view(stored).substr(kSealedPrefix.size()), packed)) {
    throw CannotDecipher("it is not a text this cipher made");
  }
  if (packed.size() < kSaltSize + kNonceSize + kTagSize) {
    throw CannotDecipher("it is too short, perhaps cut off");
  }
  const std::string_view view = packed;
  const std::string_view salt = view.substr(0, kSaltSize);
  const std::string_view nonce = view.substr(kSaltSize, kNonceSize);
  const std::string aes_key = DeriveKey(ToUtf8(key), salt, kKeyIterations);
  std::string plain;
  if (!OpenAesGcm(aes_key, nonce, view.substr(kSaltSize + kNonceSize), plain)) {
    throw CannotDecipher("it was altered or enciphered under another key");
  }
  return FromUtf8(plain);
}

Text SealRawWith(const Text& text, std::string_view key_bytes, std::string_view nonce) {
  std::string packed(nonce);
  packed += SealAesGcm(key_bytes, nonce, ToUtf8(text));
  return FromUtf8(std::string(kRawSealedPrefix) + EncodeBase64(packed));
}

std::string RawKeyText(std::string_view key_bytes) {
  return std::string(kRawKeyPrefix) + EncodeBase64(key_bytes);
}

std::optional<std::string> RawKeyBytes(std::string_view key) {
  std::string bytes;
  if (!key.starts_with(kRawKeyPrefix) || !DecodeBase64(key.substr(kRawKeyPrefix.size()), bytes) ||
      bytes.size() != kKeySize) {
    return std::nullopt;
  }
  return bytes;
}

AutomationError CipherPlatformError(std::string_view what) {
  return AutomationError(static_cast<int32_t>(CipherFailure::kPlatformFailed), kTextCipherSource,
                         u"the platform cipher failed: " + FromUtf8(what));
}

std::shared_ptr<TextCipher> NewTextCipher() { return std::make_shared<AesGcmTextCipher>(); }

}  // namespace qnagent::outside
