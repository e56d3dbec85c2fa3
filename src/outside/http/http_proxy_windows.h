#ifndef QNAGENT_OUTSIDE_HTTP_HTTP_PROXY_WINDOWS_H_
#define QNAGENT_OUTSIDE_HTTP_HTTP_PROXY_WINDOWS_H_

// For the WinHTTP backend only.

#include <string>

#include "outside/http/http_post.h"

namespace qnagent::outside {

// The proxy ("host:port") a post to `host` (ASCII; an IPv6 literal in
// brackets) and `url` goes through, or "" for a direct post, by the user's
// Internet settings: automatic detection and a PAC script through
// WinHttpGetProxyForUrl, else the fixed proxy, its bypass list (with
// "<local>") applied; the machine-wide WinHTTP setting when the user has
// none.
std::wstring ChooseProxy(Transport transport, const std::string& host, const std::wstring& url);

// Whether a Windows proxy bypass list ("a.example;*.b.example;<local>";
// blanks and commas also separate) names `host`: "*" wildcards, any letter
// case, "<local>" for a name without a dot.
bool BypassListCovers(const std::wstring& list, const std::string& host);

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_HTTP_HTTP_PROXY_WINDOWS_H_
