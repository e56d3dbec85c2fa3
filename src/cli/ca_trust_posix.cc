#include <stdlib.h>

#include "cli/ca_trust.h"

namespace qnagent::cli {

// libcurl's OpenSSL takes the bundle it trusts from SSL_CERT_FILE.
void TrustCaFile(const std::string& path) { setenv("SSL_CERT_FILE", path.c_str(), 1); }

}  // namespace qnagent::cli
