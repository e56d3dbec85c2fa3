#ifndef QNAGENT_OUTSIDE_HTTP_TLS_TRUST_STORE_H_
#define QNAGENT_OUTSIDE_HTTP_TLS_TRUST_STORE_H_

// For the libcurl backend only: which authorities a post trusts.

#include <string>

namespace qnagent::outside {

// The bundle SSL_CERT_FILE names, read at every post so that a change takes
// effect at once; "" means the system's trust store.
std::string TrustedBundle();

// Where the system's trust lives, as this libcurl was built to find it. A
// hashed folder lets each handshake read only the certificates of the
// issuers it meets; a bundle is read whole, so it is not handed to libcurl
// beside the folder (naming both turns libcurl's cache of a parsed bundle
// off, and every connection would read it). With a folder, the bundle stays
// trusted behind it (TrustBundleBehindFolder), read only when the folder
// lacks an issuer; without hash links the bundle is given alone, and
// libcurl keeps it parsed. Null members are not set.
struct SystemTrust {
  const char* folder = nullptr;
  const char* bundle = nullptr;
  const char* bundle_behind_folder = nullptr;
};

// The system's trust, found once per process.
const SystemTrust& TheSystemTrust();

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_HTTP_TLS_TRUST_STORE_H_
