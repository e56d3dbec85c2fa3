#ifndef QNAGENT_OUTSIDE_HTTP_TLS_BUNDLE_FALLBACK_H_
#define QNAGENT_OUTSIDE_HTTP_TLS_BUNDLE_FALLBACK_H_

namespace qnagent::outside {

// Makes the OpenSSL context `ssl_ctx` (an SSL_CTX*), which trusts the
// system's hashed certificate folder, trust the system's bundle `bundle` as
// well, as OpenSSL's own defaults and curl do: a certificate added to the
// bundle alone still verifies. Issuers are looked up in the folder first;
// only when it has none is the bundle consulted, read once per process on
// that first miss, so the usual handshake never reads it. Returns false
// when the context could not be set up.
bool TrustBundleBehindFolder(void* ssl_ctx, const char* bundle);

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_HTTP_TLS_BUNDLE_FALLBACK_H_
