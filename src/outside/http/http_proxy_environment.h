#ifndef QNAGENT_OUTSIDE_HTTP_HTTP_PROXY_ENVIRONMENT_H_
#define QNAGENT_OUTSIDE_HTTP_HTTP_PROXY_ENVIRONMENT_H_

// For the libcurl backend only; ChooseProxy (http_proxy.h) applies these.

#include <string>
#include <string_view>

namespace qnagent::outside {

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
