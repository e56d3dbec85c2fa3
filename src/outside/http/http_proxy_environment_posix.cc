#include <arpa/inet.h>
#include <curl/curl.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <optional>

#include "automation/ascii.h"
#include "outside/http/http_proxy.h"
#include "outside/http/http_proxy_environment.h"

namespace qnagent::outside {
namespace {

// A variable's value, or null when it is unset or empty; read where it
// stands, without a copy.
const char* Variable(const char* name) {
  const char* value = getenv(name);
  return value && *value ? value : nullptr;
}

// An address in network byte order: 4 bytes for IPv4, 16 for IPv6.
struct Address {
  unsigned char bytes[16] = {};
  int size = 0;
};

std::optional<Address> ParseAddress(std::string_view text) {
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  const std::string copy(text);
  Address address;
  if (inet_pton(AF_INET, copy.c_str(), address.bytes) == 1) {
    address.size = 4;
  } else if (inet_pton(AF_INET6, copy.c_str(), address.bytes) == 1) {
    address.size = 16;
  } else {
    return std::nullopt;
  }
  return address;
}

bool SameNetwork(const Address& a, const Address& b, int bits) {
  if (a.size != b.size || bits < 0 || bits > a.size * 8) return false;
  const int whole = bits / 8;
  if (std::memcmp(a.bytes, b.bytes, whole) != 0) return false;
  const int rest = bits % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
  return (a.bytes[whole] & mask) == (b.bytes[whole] & mask);
}

bool EntryCovers(std::string_view entry, std::string_view host,
                 const std::optional<Address>& host_address) {
  if (entry == "*") return true;
  if (host_address) {
    std::string_view network = entry;
    int bits = host_address->size * 8;
    if (const size_t slash = entry.find('/'); slash != std::string_view::npos) {
      network = entry.substr(0, slash);
      const std::string digits(entry.substr(slash + 1));
      char* end = nullptr;
      const long parsed = strtol(digits.c_str(), &end, 10);
      if (digits.empty() || *end != '\0') return false;
      bits = static_cast<int>(parsed);
    }
    const std::optional<Address> address = ParseAddress(network);
    return address && SameNetwork(*address, *host_address, bits);
  }
  if (entry.starts_with('.')) entry.remove_prefix(1);
  if (entry.ends_with('.')) entry.remove_suffix(1);
  if (host.ends_with('.')) host.remove_suffix(1);
  if (entry.empty() || entry.size() > host.size()) return false;
  if (entry.size() == host.size()) return automation::EqualsNoCase(entry, host);
  return host[host.size() - entry.size() - 1] == '.' &&
         automation::EqualsNoCase(entry, host.substr(host.size() - entry.size()));
}

}  // namespace

namespace {

// NoProxyCovers for the list and host of the last post on this thread,
// remembered with both: consecutive posts go to the same host under the
// same list, and parsing the list's addresses again each time would cost
// more than comparing the two texts.
bool CoveredByNoProxy(std::string_view no_proxy, std::string_view host) {
  struct Answer {
    std::string no_proxy;
    std::string host;
    bool covers = false;
  };
  thread_local Answer last;
  thread_local bool answered = false;
  if (!answered || last.no_proxy != no_proxy || last.host != host) {
    last.covers = NoProxyCovers(no_proxy, host);
    last.no_proxy.assign(no_proxy);
    last.host.assign(host);
    answered = true;
  }
  return last.covers;
}

}  // namespace

bool NoProxyCovers(std::string_view no_proxy, std::string_view host) {
  const std::optional<Address> host_address = ParseAddress(host);
  size_t start = 0;
  while (start < no_proxy.size()) {
    size_t end = no_proxy.find_first_of(", \t", start);
    if (end == std::string_view::npos) end = no_proxy.size();
    const std::string_view entry = no_proxy.substr(start, end - start);
    if (!entry.empty() && EntryCovers(entry, host, host_address)) return true;
    start = end + 1;
  }
  return false;
}

namespace {

// The proxy the environment names for a post to `host` (ASCII, an IPv6
// literal in brackets), by the rules libcurl's tools follow: https_proxy or
// HTTPS_PROXY for https, http_proxy (lower case only: a CGI program gets
// HTTP_PROXY from a request header) for http, then all_proxy or ALL_PROXY;
// none when no_proxy or NO_PROXY lists the host. "" for a direct post.
std::string ProxyFor(Transport transport, std::string_view host) {
  const char* no_proxy = Variable("no_proxy");
  if (!no_proxy) no_proxy = Variable("NO_PROXY");
  if (no_proxy && CoveredByNoProxy(no_proxy, host)) return "";
  const char* proxy = nullptr;
  if (transport == Transport::kTls) {
    proxy = Variable("https_proxy");
    if (!proxy) proxy = Variable("HTTPS_PROXY");
  } else {
    proxy = Variable("http_proxy");
  }
  if (!proxy) proxy = Variable("all_proxy");
  if (!proxy) proxy = Variable("ALL_PROXY");
  return proxy ? std::string(proxy) : std::string();
}

}  // namespace

ChosenProxy ChooseProxy(Transport transport, const WireTarget& target) {
  ChosenProxy chosen;
  chosen.address = ProxyFor(transport, target.host);
  if (!chosen.address.empty()) chosen.shown = ShownProxy(chosen.address);
  return chosen;
}

std::string ShownProxy(std::string_view proxy) {
  // Parsed with the library's own parser and the flags it applies to a
  // proxy, so the text names where the post really went; only the parts
  // that hold no credentials are put back together.
  struct UrlCleanup {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
  };
  const std::unique_ptr<CURLU, UrlCleanup> url(curl_url());
  if (!url || proxy.find('\0') != std::string_view::npos) return "";
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(proxy).c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME) != CURLUE_OK) {
    return "";
  }
  const auto part = [&](CURLUPart which) {
    char* value = nullptr;
    std::string text;
    if (curl_url_get(url.get(), which, &value, CURLU_NO_DEFAULT_PORT) == CURLUE_OK && value) {
      text = value;
    }
    curl_free(value);
    return text;
  };
  const std::string scheme = part(CURLUPART_SCHEME);
  const std::string host = part(CURLUPART_HOST);
  if (scheme.empty() || host.empty()) return "";
  std::string port = part(CURLUPART_PORT);
  // Without a port, libcurl goes to 443 for an https proxy, else to 1080.
  if (port.empty()) port = scheme == "https" ? "443" : "1080";
  return scheme + "://" + host + ":" + port;
}

}  // namespace qnagent::outside
