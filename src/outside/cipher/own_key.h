#ifndef QNAGENT_OUTSIDE_CIPHER_OWN_KEY_H_
#define QNAGENT_OUTSIDE_CIPHER_OWN_KEY_H_

#include "qnagent/text.h"

namespace qnagent::outside {

// What keeps the key a user's remembered password is enciphered under, when
// it is the user's own rather than a passphrase.
enum class KeyKeeper {
  kNone,            // no own key (yet)
  kDataProtection,  // Windows data protection
  kKeyring,         // the Secret Service
  kPrivateFile,     // a random key in a key file private to the user
};

struct OwnKey {
  Text key;  // a key text for the text cipher; empty when there is none
  KeyKeeper keeper = KeyKeeper::kNone;
  // Why the keyring was not used ("no session bus", "no keyring service",
  // "keyring locked", ...); empty when it was, or where there is none.
  Text keyring_trouble;
};

// Where a user's own key for one settings folder lives: `folder`, and
// `key_file`, the key file beside its settings. `passphrase` is the
// passphrase key for that folder (the key file's line or the shipped
// default), which Windows data protection takes as its entropy. Where own
// keys are kept in files (POSIX), a present key file is the key, so there is
// no own key beside it.
struct OwnKeyPlace {
  Text folder;
  Text key_file;
  bool key_file_present = false;
  Text passphrase;
};

// The own key for `place` as it stands; never creates one.
OwnKey FindOwnKey(const OwnKeyPlace& place);

// The own key for `place`, made at the first call: kept in the keyring
// when one answers, else in a new private key file. Concurrent first
// callers in any processes end with one key. Raises the text cipher's
// errors when no key can be made or kept.
OwnKey MakeOwnKey(const OwnKeyPlace& place);

// Removes the keyring's entry for `place`; nothing when there is none.
// Returns the keyring's trouble when it could not be asked, else empty.
Text ForgetOwnKey(const OwnKeyPlace& place);

// Whether `key_file` is one MakeOwnKey wrote: a random key, owned by the
// user and private to them. Anything else there is an administrator's.
bool IsOwnKeyFile(const Text& key_file);

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_CIPHER_OWN_KEY_H_
