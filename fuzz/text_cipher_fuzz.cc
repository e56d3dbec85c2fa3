// The text cipher's stored forms, under a passphrase and under a random key.
// Deciphering arbitrary text either gives a text or fails with "cannot
// decipher", never anything else; what Encrypt makes comes back through
// Decrypt; any one changed character, or another key, is refused.
//
// Built against a copy of the cipher whose key derivation runs one PBKDF2
// round instead of 100000 (fast_key_derivation.cc): the rounds cost 30 ms
// per call and test nothing the format code does.
#include "fuzz_support.h"
#include "outside/cipher/text_cipher.h"
#include "outside/cipher/text_cipher_format.h"

namespace qnagent::fuzz {
namespace {

constexpr int32_t kCannotDecipher = static_cast<int32_t>(outside::CipherFailure::kCannotDecipher);

bool Deciphers(outside::TextCipher& cipher, Text text, Text key, Text* plain = nullptr) {
  try {
    const Text result = cipher.Decrypt(text, key);
    if (plain != nullptr) *plain = result;
    return true;
  } catch (const AutomationError& error) {
    RequireErrorNumber(error, {kCannotDecipher});
    return false;
  }
}

// Encrypt under `key` round-trips `text` in the form `form`, and the result
// is refused under `other_key` and once altered as the input chooses.
void CheckRoundTrip(outside::TextCipher& cipher, const Text& text, const Text& key,
                    const Text& other_key, const char16_t* form) {
  Text plain = text;
  Text key_copy = key;
  const Text sealed = cipher.Encrypt(plain, key_copy);
  FUZZ_CHECK(plain == text && key_copy == key);
  FUZZ_CHECK(sealed.starts_with(form));
  Text opened;
  FUZZ_CHECK(Deciphers(cipher, sealed, key, &opened));
  FUZZ_CHECK(opened == FromUtf8(ToUtf8(text)));
  FUZZ_CHECK(!Deciphers(cipher, sealed, other_key));

  // One changed character anywhere, chosen by the input.
  if (!text.empty()) {
    Text altered = sealed;
    const size_t at = text[0] % altered.size();
    const char16_t replacement = text.size() > 1 ? text[1] : u'A';
    if (altered[at] != replacement) {
      altered[at] = replacement;
      FUZZ_CHECK(!Deciphers(cipher, altered, key));
    }
    FUZZ_CHECK(!Deciphers(cipher, sealed.substr(0, sealed.size() - 1 - at % 4), key));
  }
}

void Check(const Text& text) {
  static const std::shared_ptr<outside::TextCipher> cipher = outside::NewTextCipher();
  static const Text raw_key = FromUtf8(outside::RawKeyText(std::string(outside::kKeySize, 'k')));
  static const Text other_raw_key =
      FromUtf8(outside::RawKeyText(std::string(outside::kKeySize, 'o')));
  const Text key = u"TeQuRiVa";

  // Arbitrary stored text, the callers' arguments untouched.
  for (const Text& some_key : {key, raw_key}) {
    Text stored = text;
    Text plain;
    if (Deciphers(*cipher, stored, some_key, &plain)) {
      // Only a text this cipher made can open; its form is fixed.
      FUZZ_CHECK(stored.starts_with(u"v1:") || (some_key == raw_key && stored.starts_with(u"v2:")));
    }
    FUZZ_CHECK(stored == text);
  }

  CheckRoundTrip(*cipher, text, key, u"TeQuRiVb", u"v1:");
  CheckRoundTrip(*cipher, text, raw_key, other_raw_key, u"v2:");
  // A random key's text is no passphrase's, and the reverse.
  Text plain = text;
  Text raw = raw_key;
  FUZZ_CHECK(!Deciphers(*cipher, cipher->Encrypt(plain, raw), key));
}

}  // namespace
}  // namespace qnagent::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qnagent::fuzz::Check(qnagent::fuzz::FuzzText(qnagent::fuzz::AsBytes(data, size)));
  return 0;
}
