#include "outside/http/http_request_target.h"

#include <algorithm>
#include <string_view>

#include "automation/ascii.h"
#include "outside/http/http_post_errors.h"

namespace qnagent::outside {
namespace {

bool IsAsciiLetterOrDigit(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// C0 controls, DEL and C1 controls: each could end or bend the request line.
bool IsControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// "[" hex digits, ":" and "." "]", with at least one ":". Zone ids ("%eth0")
// are refused: "%" would be read as an escape in a URL.
bool IsBracketedIpv6(TextView host) {
  if (host.size() < 4 || host.front() != u'[' || host.back() != u']') return false;
  const TextView inside = host.substr(1, host.size() - 2);
  bool colon = false;
  for (const char16_t c : inside) {
    if (c == u':') {
      colon = true;
    } else if (!automation::IsAsciiHexDigit(c) && c != u'.') {
      return false;
    }
  }
  return colon;
}

bool IsPlainHostName(TextView host) {
  if (host.empty() || host.size() > 253) return false;
  for (const char16_t c : host) {
    if (!IsAsciiLetterOrDigit(c) && c != u'-' && c != u'.' && c != u'_') return false;
  }
  return true;
}

bool IsAscii(TextView text) {
  for (const char16_t c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

std::string WireHost(const Text& host, int32_t port) {
  if (host.empty()) throw HttpPostError(HttpFailure::kBadTarget, host, port, "no host name");
  if (IsPlainHostName(host) || IsBracketedIpv6(host)) return ToUtf8(host);
  if (!IsAscii(host)) {
    bool controls = false;
    for (const char16_t c : host) controls = controls || IsControl(c);
    std::string ascii;
    std::string why;
    if (!controls && HostNameToAscii(host, ascii, why) && IsPlainHostName(FromUtf8(ascii))) {
      return ascii;
    }
    if (!controls) {
      throw HttpPostError(HttpFailure::kBadTarget, host, port,
                          "the host name has no ASCII form (IDNA: " +
                              (why.empty() ? "not a host name" : why) + ")");
    }
  }
  throw HttpPostError(HttpFailure::kBadTarget, host, port,
                      "the host is not a plain host name or address");
}

// Blanks and non-ASCII characters become "%XX" escapes of their UTF-8
// bytes, as browsers send them; an existing "%XX" and every other
// character stay as written, so nothing is escaped twice.
std::string WirePath(const Text& host, int32_t port, const Text& path, size_t max_url_bytes) {
  // Anything before the first "/" would be read as part of the authority.
  if (path.empty() || path.front() != u'/') {
    throw HttpPostError(HttpFailure::kBadTarget, host, port, "the path does not begin with \"/\"");
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string wire;
  wire.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    const char16_t c = path[i];
    // A fragment never reaches the server, in any HTTP client.
    if (c == u'#') break;
    if (IsControl(c)) {
      throw HttpPostError(HttpFailure::kBadTarget, host, port,
                          "the path holds a control character");
    }
    if (c > u' ' && c < 0x80) {
      wire += static_cast<char>(c);
      continue;
    }
    size_t units = 1;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < path.size() && path[i + 1] >= 0xDC00 &&
        path[i + 1] <= 0xDFFF) {
      units = 2;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      throw HttpPostError(HttpFailure::kBadTarget, host, port,
                          "the path holds an unpaired surrogate");
    }
    for (const char byte : ToUtf8(TextView(path).substr(i, units))) {
      const auto b = static_cast<unsigned char>(byte);
      wire += '%';
      wire += kHex[b >> 4];
      wire += kHex[b & 0xF];
    }
    i += units - 1;
    if (wire.size() > max_url_bytes) break;
  }
  return wire;
}

}  // namespace

WireTarget PrepareRequestTarget(Transport transport, const Text& host, int32_t port,
                                const Text& path, size_t max_url_bytes) {
  max_url_bytes = std::min(max_url_bytes, kMaxUrlBytes);
  WireTarget target;
  target.host = WireHost(host, port);
  target.path = WirePath(host, port, path, max_url_bytes);
  // "https://" + host + ":65535" + path.
  const size_t url_bytes = 8 + target.host.size() + 6 + target.path.size();
  if (url_bytes > max_url_bytes) {
    throw HttpPostError(
        HttpFailure::kBadTarget, host, port,
        "the address is too long (over " + DescribeBytes(max_url_bytes) + " as sent)");
  }
  if (port < 1 || port > 65535) {
    throw HttpPostError(HttpFailure::kCannotConnect, host, port, "the port is not a TCP port");
  }
  const std::string_view scheme = transport == Transport::kTls ? "https://" : "http://";
  const std::string port_text = std::to_string(port);
  target.url.reserve(scheme.size() + target.host.size() + 1 + port_text.size() +
                     target.path.size());
  target.url.append(scheme).append(target.host).append(":").append(port_text).append(target.path);
  return target;
}

}  // namespace qnagent::outside
