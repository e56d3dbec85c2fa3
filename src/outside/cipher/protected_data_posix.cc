// No system data protection here: a user's own key comes from the keyring
// or a private key file instead (own_key_posix.cc).
#include "outside/cipher/protected_data.h"
#include "outside/cipher/text_cipher_format.h"

namespace qnagent::outside {

std::string ProtectData(std::string_view, std::string_view) {
  throw CipherPlatformError("Windows data protection is not available on this system");
}

bool UnprotectData(std::string_view, std::string_view, std::string&) {
  throw CipherPlatformError(
      "the password was protected by Windows data protection, which this system does not have");
}

}  // namespace qnagent::outside
