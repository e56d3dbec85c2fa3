#include <openssl/crypto.h>

#include "cli/secure_wipe.h"

namespace qnagent::cli {

void WipeBytes(void* data, size_t size) { OPENSSL_cleanse(data, size); }

}  // namespace qnagent::cli
