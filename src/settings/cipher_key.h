#ifndef QNAGENT_SETTINGS_CIPHER_KEY_H_
#define QNAGENT_SETTINGS_CIPHER_KEY_H_

#include "qnagent/text.h"

namespace qnagent::settings {

// The name of the optional file beside "config.ini" that holds the cipher
// key for the stored password.
inline constexpr char16_t kCipherKeyFileName[] = u"cipher.key";

// The key the stored password is enciphered under: the first line of the
// cipher key file in `folder` with surrounding blanks removed, or the
// shipped default when there is no such file. Earlier installations
// enciphered under the default, so it must stay unchanged. Raises the text
// cipher's kKeyUnusable naming the file when it is there but cannot be read
// (no permission, a folder, a FIFO, over the size limit), is not UTF-8 or
// holds no key.
Text CipherKey(const Text& folder);

}  // namespace qnagent::settings

#endif  // QNAGENT_SETTINGS_CIPHER_KEY_H_
