#ifndef QNAGENT_CLI_CA_TRUST_H_
#define QNAGENT_CLI_CA_TRUST_H_

#include <string>

namespace qnagent::cli {

// Makes the HTTPS posts of this process trust the CA certificates (PEM) in
// the file `path` (UTF-8) as --cacert says: on POSIX systems they are the
// only trust, as the system bundle is replaced; on Windows they are trusted
// beside the Windows certificate store, every other check unchanged. A file
// that holds no usable certificate fails the posts, not this call.
void TrustCaFile(const std::string& path);

}  // namespace qnagent::cli

#endif  // QNAGENT_CLI_CA_TRUST_H_
