#include "outside/http_post_errors.h"

#include <string>

namespace qnagent::outside {
namespace {

// Host texts reach error descriptions, and a refused host may be anything:
// control characters are shown as escapes and a long text is cut, so the
// description stays one readable line.
constexpr size_t kShownHostLength = 100;

Text Hex(uint32_t value, int digits) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  Text hex(digits, u'0');
  // Digits fill from the right, so unused places keep their zero: 0x0A with 4 digits gives 000A.
  for (int i = digits - 1; i >= 0; --i, value >>= 4) hex[i] = kDigits[value & 0xF];
  return hex;
}

bool IsControl(char16_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

Text Shown(const Text& host) {
  Text shown;
  // The cap counts units of the host, not of the result: an escape adds six, so 100 control
  // characters give 600.
  for (size_t i = 0; i < host.size() && i < kShownHostLength; ++i) {
    const char16_t c = host[i];
    if (IsControl(c)) {
      shown += u"\\u" + Hex(c, 4);
    } else {
      shown += c;
    }
  }
  if (host.size() > kShownHostLength) shown += u"...";
  return shown;
}

bool IsAsciiLetterOrDigit(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

bool IsHexDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// "[" hex digits, ":" and "." "]", with at least one ":". Zone ids ("%eth0")
// are refused: "%" would be read as an escape in a URL.
bool IsBracketedIpv6(TextView host) {
  if (host.size() < 4 || host.front() != u'[' || host.back() != u']') return false;
  const TextView inside = host.substr(1, host.size() - 2);
  bool colon = false;
  for (const char16_t c : inside) {
    if (c == u':') {
      colon = true;
    } else if (!IsHexDigit(c) && c != u'.') {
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

}  // namespace

AutomationError HttpPostError(HttpFailure failure, const Text& host, int32_t port,
                              std::string_view cause) {
  Text description = u"POST to " + Shown(host) + u":" + FromUtf8(std::to_string(port)) +
                     u" failed: " + FromUtf8(cause);
  return AutomationError(static_cast<int32_t>(failure), kHttpPostSource, std::move(description));
}

void CheckRequestTarget(const Text& host, int32_t port, const Text& path) {
  if (host.empty()) throw HttpPostError(HttpFailure::kBadTarget, host, port, "no host name");
  if (!IsPlainHostName(host) && !IsBracketedIpv6(host)) {
    throw HttpPostError(HttpFailure::kBadTarget, host, port,
                        "the host is not a plain host name or address");
  }
  // Anything before the first "/" would be read as part of the authority.
  if (path.empty() || path.front() != u'/') {
    throw HttpPostError(HttpFailure::kBadTarget, host, port, "the path does not begin with \"/\"");
  }
  for (const char16_t c : path) {
    if (c <= 0x20 || c >= 0x7F) {
      throw HttpPostError(HttpFailure::kBadTarget, host, port,
                          "the path holds a blank, a control character or a non-ASCII character");
    }
    // A fragment never reaches the server: the request would silently lose
    // everything after it.
    if (c == u'#') {
      throw HttpPostError(HttpFailure::kBadTarget, host, port, "the path holds \"#\"");
    }
  }
  if (port < 1 || port > 65535) {
    throw HttpPostError(HttpFailure::kCannotConnect, host, port, "the port is not a TCP port");
  }
}

std::string DescribeSeconds(std::chrono::milliseconds duration) {
  const long long ms = duration.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  std::string fraction = std::to_string(ms % 1000);
  // Puts back zeros the conversion dropped: 1050 ms leaves "50", padded to "050", trimmed to "05",
  // giving "1.05 s". The remainder is not zero here, so trimming stops at a digit.
  fraction.insert(0, 3 - fraction.size(), '0');
  while (fraction.back() == '0') fraction.pop_back();
  return std::to_string(ms / 1000) + "." + fraction + " s";
}

std::string DescribeBytes(size_t count) {
  // Only whole multiples are shortened, so no count is rounded; 0 gives "0 MiB".
  if (count % (1u << 20) == 0) return std::to_string(count >> 20) + " MiB";
  return std::to_string(count) + " bytes";
}

}  // namespace qnagent::outside
