// The text cipher's stored form. Deciphering arbitrary text either gives a
// text or fails with "cannot decipher", never anything else; what Encrypt
// makes comes back through Decrypt; any one changed character, or another
// key, is refused.
//
// Built against a copy of the cipher whose key derivation runs one PBKDF2
// round instead of 100000 (fast_key_derivation.cc): the rounds cost 30 ms
// per call and test nothing the format code does.
#include "fuzz_support.h"
#include "outside/text_cipher.h"
#include "outside/text_cipher_format.h"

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

void Check(const Text& text) {
  static const std::shared_ptr<outside::TextCipher> cipher = outside::NewTextCipher();
  Text key = u"TeQuRiVa";
  Text other_key = u"TeQuRiVb";

  // Arbitrary stored text, the callers' arguments untouched.
  {
    Text stored = text;
    Text plain;
    if (Deciphers(*cipher, stored, key, &plain)) {
      // Only a text this cipher made can open; its form is fixed.
      FUZZ_CHECK(stored.starts_with(u"v1:"));
    }
    FUZZ_CHECK(stored == text);
  }

  // The round trip, on the input as plain text.
  Text plain = text;
  const Text sealed = cipher->Encrypt(plain, key);
  FUZZ_CHECK(plain == text && key == u"TeQuRiVa");
  FUZZ_CHECK(sealed.starts_with(u"v1:"));
  Text opened;
  FUZZ_CHECK(Deciphers(*cipher, sealed, key, &opened));
  FUZZ_CHECK(opened == FromUtf8(ToUtf8(text)));
  FUZZ_CHECK(!Deciphers(*cipher, sealed, other_key));

  // One changed character anywhere, chosen by the input.
  if (!text.empty()) {
    Text altered = sealed;
    const size_t at = text[0] % altered.size();
    const char16_t replacement = text.size() > 1 ? text[1] : u'A';
    if (altered[at] != replacement) {
      altered[at] = replacement;
      FUZZ_CHECK(!Deciphers(*cipher, altered, key));
    }
    FUZZ_CHECK(!Deciphers(*cipher, sealed.substr(0, sealed.size() - 1 - at % 4), key));
  }
}

}  // namespace
}  // namespace qnagent::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qnagent::fuzz::Check(qnagent::fuzz::FuzzText(qnagent::fuzz::AsBytes(data, size)));
  return 0;
}
