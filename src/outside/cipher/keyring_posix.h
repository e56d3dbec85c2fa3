#ifndef QNAGENT_OUTSIDE_CIPHER_KEYRING_POSIX_H_
#define QNAGENT_OUTSIDE_CIPHER_KEYRING_POSIX_H_

#include <string>

namespace qnagent::outside {

// One answer of the Secret Service about the secret kept for one settings
// folder.
struct KeyringAnswer {
  bool answered = false;  // the keyring was reached and did what was asked
  std::string secret;     // a lookup's secret; empty when there is none
  // When not answered: "no session bus", "no keyring service", "keyring
  // locked", "the keyring is turned off (QNAGENT_KEYRING=off)", "libsecret is
  // not installed", "the keyring did not answer within 5 seconds", or the
  // keyring's own message.
  std::string trouble;
};

// libsecret is loaded when first needed, so the library and the program run
// where it is not installed. Every call returns within a few seconds:
// libsecret's synchronous calls can wait on the bus or on a prompt for ever.
KeyringAnswer LookUpKeyringSecret(const std::string& folder);
KeyringAnswer StoreKeyringSecret(const std::string& folder, const std::string& secret);
KeyringAnswer ClearKeyringSecret(const std::string& folder);

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_CIPHER_KEYRING_POSIX_H_
