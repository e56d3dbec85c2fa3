#ifndef QNAGENT_OUTSIDE_HTTP_HTTP_PROXY_WINDOWS_H_
#define QNAGENT_OUTSIDE_HTTP_HTTP_PROXY_WINDOWS_H_

// For the WinHTTP backend only; ChooseProxy (http_proxy.h) applies it.

#include <string>

namespace qnagent::outside {

// Whether a Windows proxy bypass list ("a.example;*.b.example;<local>";
// blanks and commas also separate) names `host`: "*" wildcards, any letter
// case, "<local>" for a name without a dot.
bool BypassListCovers(const std::wstring& list, const std::string& host);

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_HTTP_HTTP_PROXY_WINDOWS_H_
