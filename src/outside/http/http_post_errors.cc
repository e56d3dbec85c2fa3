#include "outside/http/http_post_errors.h"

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
  for (int i = digits - 1; i >= 0; --i, value >>= 4) hex[i] = kDigits[value & 0xF];
  return hex;
}

bool IsControl(char16_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

Text Shown(const Text& host) {
  Text shown;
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

}  // namespace

AutomationError HttpPostError(HttpFailure failure, const Text& host, int32_t port,
                              std::string_view cause) {
  Text description = u"POST to " + Shown(host) + u":" + FromUtf8(std::to_string(port)) +
                     u" failed: " + FromUtf8(cause);
  return AutomationError(static_cast<int32_t>(failure), kHttpPostSource, std::move(description));
}

AutomationError HttpAddressError(std::string_view cause) {
  return AutomationError(static_cast<int32_t>(HttpFailure::kBadTarget), kHttpPostSource,
                         u"POST failed: " + FromUtf8(cause));
}

std::string ProxyFailedCause(std::string_view proxy, std::string_view what) {
  std::string cause = "the proxy ";
  cause.append(proxy).append(" failed: ").append(what);
  return cause;
}

std::string ProxyRefusedTunnelCause(std::string_view proxy, long status) {
  return ProxyFailedCause(proxy, "it answered " + std::to_string(status) + " to CONNECT" +
                                     (status == 407 ? " (it wants a login)" : ""));
}

std::string EndedEarlyCause(unsigned long long received, unsigned long long announced) {
  return "the reply ended early (" + std::to_string(received) + " of " + std::to_string(announced) +
         " bytes)";
}

std::string BrokenChunksCause(std::string_view detail) {
  std::string cause = "the reply's chunked body is broken (";
  cause.append(detail).append(")");
  return cause;
}

std::string ReplyTooLargeCause(size_t limit) {
  return "the reply is larger than " + DescribeBytes(limit);
}

std::string UnknownCharsetCause(std::string_view charset) {
  std::string cause = "the reply's charset \"";
  cause.append(charset).append("\" is not known");
  return cause;
}

std::string DescribeSeconds(std::chrono::milliseconds duration) {
  const long long ms = duration.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  std::string fraction = std::to_string(ms % 1000);
  fraction.insert(0, 3 - fraction.size(), '0');
  while (fraction.back() == '0') fraction.pop_back();
  return std::to_string(ms / 1000) + "." + fraction + " s";
}

std::string DescribeBytes(size_t count) {
  if (count % (1u << 20) == 0) return std::to_string(count >> 20) + " MiB";
  return std::to_string(count) + " bytes";
}

}  // namespace qnagent::outside
