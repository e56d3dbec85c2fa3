// On Windows the user's own key is the system's data protection, with the
// folder's passphrase as its entropy; nothing is kept anywhere else.
#include "outside/cipher/own_key.h"
#include "outside/cipher/text_cipher_format.h"

namespace qnagent::outside {

OwnKey FindOwnKey(const OwnKeyPlace& place) {
  return {FromUtf8(std::string(kProtectedKeyPrefix)) + place.passphrase, KeyKeeper::kDataProtection,
          Text()};
}

OwnKey MakeOwnKey(const OwnKeyPlace& place) { return FindOwnKey(place); }

Text ForgetOwnKey(const OwnKeyPlace&) { return Text(); }

bool IsOwnKeyFile(const Text&) { return false; }

}  // namespace qnagent::outside
