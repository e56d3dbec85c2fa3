#ifndef QNAGENT_OUTSIDE_HTTP_HTTP_PROXY_ENVIRONMENT_H_
#define QNAGENT_OUTSIDE_HTTP_HTTP_PROXY_ENVIRONMENT_H_

#include <string>
#include <string_view>

#include "outside/http/http_post.h"

namespace qnagent::outside {

// The proxy the environment names for a post to `host` (ASCII, an IPv6
// literal in brackets), by the rules libcurl's tools follow: https_proxy or
// HTTPS_PROXY for https, http_proxy (lower case only: a CGI program gets
// HTTP_PROXY from a request header) for http, then all_proxy or ALL_PROXY;
// none when no_proxy or NO_PROXY lists the host. "" for a direct post.
std::string ProxyFor(Transport transport, std::string_view host);

// Whether a no_proxy list names `host`: "*" names every host; an entry names
// itself and the names below it ("example.com" and ".example.com" both
// cover "www.example.com"), in any letter case; an IP address entry names
// that address, an entry "ADDRESS/BITS" the IPv4 or IPv6 network.
bool NoProxyCovers(std::string_view no_proxy, std::string_view host);

// `proxy` as errors and the trace name it: "scheme://host:port" as the HTTP
// library parses it (its default port filled in), so no user name or
// password it carries shows; "" when the library cannot parse it.
std::string ShownProxy(std::string_view proxy);

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_HTTP_HTTP_PROXY_ENVIRONMENT_H_
