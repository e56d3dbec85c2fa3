#ifndef QNAGENT_SETTINGS_CIPHER_KEY_H_
#define QNAGENT_SETTINGS_CIPHER_KEY_H_

#include "outside/cipher/text_cipher.h"
#include "qnagent/text.h"

namespace qnagent::settings {

// The name of the optional file beside "config.ini" that holds the cipher
// key for the stored password.
inline constexpr char16_t kCipherKeyFileName[] = u"cipher.key";

// `plain` enciphered for the settings in `folder`. No new text is
// enciphered under the shipped default: the key is, in this order, a key
// file's (an administrator's, or a private one made earlier), else the
// user's own (Windows data protection with the key file's line as entropy,
// or a random key in the keyring or in a new private key file, made at the
// first call). Raises the cipher's errors; nothing is written to the
// settings.
Text EncipherPassword(outside::TextCipher& cipher, const Text& folder, const Text& plain);

// Reverses EncipherPassword, and reads texts enciphered under the shipped
// default or a key file's passphrase by earlier installations. Never makes a
// key. Raises kCannotDecipher saying why the user's own key is not at hand
// when it is not.
Text DecipherPassword(outside::TextCipher& cipher, const Text& folder, const Text& stored);

// What protects a stored password, for people to read.
enum class PasswordProtection {
  kNone,              // no password is stored
  kDataProtection,    // Windows data protection
  kKeyring,           // a random key in the keyring
  kPrivateKeyFile,    // a random key in a key file private to the user
  kAdministratorKey,  // a key file placed by an administrator
  kPublicDefaultKey,  // the shipped default key: anyone with the file reads it
};

struct ProtectionReport {
  PasswordProtection protection = PasswordProtection::kNone;
  // Why the keyring does not hold the key it should, or empty.
  Text trouble;
};

// What protects `stored`, a stored password of the settings in `folder`.
// Asks the keyring, but neither deciphers nor makes a key.
ProtectionReport ProtectionOf(const Text& folder, const Text& stored);

// Removes the user's own key for `folder` from the keyring. Returns why it
// could not ask the keyring, or empty.
Text ForgetOwnKey(const Text& folder);

}  // namespace qnagent::settings

#endif  // QNAGENT_SETTINGS_CIPHER_KEY_H_
