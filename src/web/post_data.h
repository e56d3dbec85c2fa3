#ifndef QNAGENT_WEB_POST_DATA_H_
#define QNAGENT_WEB_POST_DATA_H_

#include <cstdint>

#include "outside/http/http_post.h"
#include "qnagent/object.h"
#include "qnagent/variant.h"

namespace qnagent::web {

// Where a URL sends its post: the HTTP post component receives no scheme, so
// the transport travels beside host, port and path.
struct PostTarget {
  Text host;
  int32_t port = 80;
  Text path;
  outside::Transport transport = outside::Transport::kPlain;
};

// Splits `url` into host, port and path, after dropping a "#fragment". A
// host in brackets (an IPv6 literal) ends at its "]" and a port follows
// "]:"; any other host ends at the first ":", "/" or "?". Raises error 6 when
// an explicit port lies outside 32 bits, and kBadTarget (1001) for an "@"
// before the path, which other parsers read as naming another host.
PostTarget SplitPostUrl(const Text& url);

// Posts the fields of `dict` (or an empty body when it is null) to `url` and
// returns the response text. The HTTP post component is created before the
// body is built; errors of any component pass through unchanged.
Variant PostData(const Text& url, const ObjectRef& dict);

// PostData for a caller that searches the reply itself: the reply comes
// back undecoded where its charset allows (HttpPost::PostKeepingBytes).
outside::ReceivedBody PostDataKeepingBytes(const Text& url, const ObjectRef& dict);

// The fields of `dict` as "name=value" pairs joined by "&", in the order
// "Name" enumerates them, each value passed through "UrlEncode". Creates
// nothing and returns "" for a null `dict`.
Text EncodeForm(const ObjectRef& dict);

}  // namespace qnagent::web

#endif  // QNAGENT_WEB_POST_DATA_H_
