#ifndef QNAGENT_OUTSIDE_HTTP_TLS_EXTRA_TRUST_WINDOWS_H_
#define QNAGENT_OUTSIDE_HTTP_TLS_EXTRA_TRUST_WINDOWS_H_

#include <string>

#include "qnagent/text.h"

namespace qnagent::outside {

// Makes the HTTPS posts of this process trust the CA
// certificates (PEM) in the file at `path` beside the Windows certificate
// store; an empty path leaves the store alone trusted. Call it before any
// post starts. The file is read at each post that needs it.
void TrustAuthoritiesInFile(const Text& path);

// The file TrustAuthoritiesInFile named, or empty.
Text AuthoritiesFile();

// The verdict on a server's certificate, checked against the Windows store
// and the authorities of AuthoritiesFile together.
struct ServerCertificateCheck {
  bool trusted = false;
  // Why it is not trusted, for the error text ("issuer not trusted", "name
  // does not match the host" ...).
  std::string problem;
};

// Checks the certificate the server presented (`certificate_context`, a
// PCCERT_CONTEXT whose store holds what the server sent) for the host name
// `host` as WinHTTP would with the Windows store: a chain to a trusted root
// for server authentication, every certificate in its validity period and
// signed by the next, the name matching the host; the root may also be one
// of the authorities in the file. Nothing else is relaxed.
ServerCertificateCheck CheckServerCertificate(const void* certificate_context,
                                              const std::string& host);

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_HTTP_TLS_EXTRA_TRUST_WINDOWS_H_
