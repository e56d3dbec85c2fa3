#ifndef QNAGENT_OUTSIDE_HTTP_HTTP_REQUEST_TARGET_H_
#define QNAGENT_OUTSIDE_HTTP_HTTP_REQUEST_TARGET_H_

#include <cstdint>
#include <string>

#include "outside/http/http_post.h"
#include "qnagent/text.h"

namespace qnagent::outside {

// The longest address (scheme, host, port and request target) any post
// sends; a backend whose HTTP library takes less passes its own limit.
inline constexpr size_t kMaxUrlBytes = 4u << 20;

// Host and request target as they go on the wire: ASCII only.
struct WireTarget {
  // A host name (an internationalised one in its ASCII form) or an IPv6
  // literal in brackets.
  std::string host;
  // Begins with "/"; blanks and non-ASCII characters percent-encoded as
  // UTF-8, a "#fragment" dropped, everything else as the caller wrote it.
  std::string path;
  // "http://" or "https://", the host, ":" and the port, and the path: the
  // whole address, as the HTTP library and the proxy choice take it.
  std::string url;
};

// Checks what a post over `transport` is handed and returns what goes on
// the wire. Raises
// kBadTarget (before any connection is made) for a host that is not a host
// name or a bracketed IPv6 literal, a path that does not begin with "/" or
// holds a control character (C0, DEL, C1) or an unpaired surrogate, and an
// address longer than `max_url_bytes` (at most kMaxUrlBytes) as sent; then
// kCannotConnect for a port outside 1-65535.
WireTarget PrepareRequestTarget(Transport transport, const Text& host, int32_t port,
                                const Text& path, size_t max_url_bytes = kMaxUrlBytes);

// The ASCII form of an internationalised host name (IDNA, as browsers
// convert it), or false with `why` set when the name has none. The
// platform's implementation.
bool HostNameToAscii(TextView host, std::string& ascii, std::string& why);

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_HTTP_HTTP_REQUEST_TARGET_H_
