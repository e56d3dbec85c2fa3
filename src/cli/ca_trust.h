#ifndef QNAGENT_CLI_CA_TRUST_H_
#define QNAGENT_CLI_CA_TRUST_H_

#include <string>

namespace qnagent::cli {

// A CA bundle is a few hundred KiB; anything near this is not one.
inline constexpr long long kMaxCaFileBytes = 16LL << 20;

// Refuses with a UsageError naming it a --cacert FILE that the TLS library
// could not use or would wait on: missing, unreadable, not a regular file
// (a FIFO is refused at once, never opened for a wait), or too large. The
// message starts with `origin`, where the file was named.
void CheckCaFile(const std::string& path, const std::string& origin = "--cacert");

// Makes the HTTPS posts of this process trust the CA certificates (PEM) in
// the file `path` (UTF-8) as --cacert says: on POSIX systems they are the
// only trust, as the system bundle is replaced; on Windows they are trusted
// beside the Windows certificate store, every other check unchanged. A file
// that holds no usable certificate fails the posts, not this call.
void TrustCaFile(const std::string& path);

}  // namespace qnagent::cli

#endif  // QNAGENT_CLI_CA_TRUST_H_
