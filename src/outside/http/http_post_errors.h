#ifndef QNAGENT_OUTSIDE_HTTP_HTTP_POST_ERRORS_H_
#define QNAGENT_OUTSIDE_HTTP_HTTP_POST_ERRORS_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "qnagent/automation_error.h"

namespace qnagent::outside {

// The source every error of the HTTP post component carries.
inline constexpr char16_t kHttpPostSource[] = u"QNAGENT.HttpPost";

// Error numbers of the HTTP post component, one per kind of failure.
enum class HttpFailure : int32_t {
  kBadTarget = 1001,      // host or path text that could alter the request
  kCannotConnect = 1002,  // name not found, refused, unreachable
  kTimedOut = 1003,       // connect or total time-out
  kTlsRejected = 1004,    // certificate or handshake refused
  kTooLarge = 1005,       // response over the size cap
  kProtocol = 1006,       // connection closed or reply not HTTP
  kCharset = 1007,        // response charset that cannot be decoded
};

// The head of a response (status line and header fields) is capped apart
// from its body: a server that sends header lines without end is refused
// long before the body's cap.
inline constexpr size_t kMaxResponseHeadBytes = 64u << 10;

// "POST to HOST:PORT failed: CAUSE", with the number of `failure`.
AutomationError HttpPostError(HttpFailure failure, const Text& host, int32_t port,
                              std::string_view cause);

// "POST failed: CAUSE", with kBadTarget: an address refused before its host
// could be told, so none is named.
AutomationError HttpAddressError(std::string_view cause);

// The causes both backends name in the same words.
// "the proxy PROXY failed: WHAT": the server was never reached, so its own
// errors would mislead. `proxy` as shown (ChosenProxy::shown).
std::string ProxyFailedCause(std::string_view proxy, std::string_view what);
// The proxy's own answer to CONNECT, for a tunnel it refused.
std::string ProxyRefusedTunnelCause(std::string_view proxy, long status);
// A reply shorter than its Content-Length.
std::string EndedEarlyCause(unsigned long long received, unsigned long long announced);
// A chunked body whose framing is broken; `detail` is the library's words.
std::string BrokenChunksCause(std::string_view detail);
// A body over the size cap of `limit` bytes.
std::string ReplyTooLargeCause(size_t limit);
// A reply whose charset has no decoder.
std::string UnknownCharsetCause(std::string_view charset);

// A limit as error descriptions name it: "0.25 s", "15 s"; "32 MiB", "100 bytes".
std::string DescribeSeconds(std::chrono::milliseconds duration);
std::string DescribeBytes(size_t count);

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_HTTP_HTTP_POST_ERRORS_H_
