#ifndef QNAGENT_OUTSIDE_HTTP_HTTP_POST_LIMITS_H_
#define QNAGENT_OUTSIDE_HTTP_HTTP_POST_LIMITS_H_

#include <chrono>
#include <cstddef>
#include <string>

#include "outside/http/http_post_errors.h"
#include "qnagent/http_options.h"

namespace qnagent::outside {

// The bounds one post applies: the defaults below unless the thread's host
// chose others (qnagent::SetHttpLimits); tests lower them so that a silent
// server or a large reply is recognised in a moment instead of a minute.
// The public defaults (qnagent::HttpLimits) are the only spelling of the
// size cap and time-outs.
struct HttpPostLimits {
  size_t max_response_bytes = HttpLimits{}.max_response_bytes;
  std::chrono::milliseconds connect_timeout = HttpLimits{}.connect_timeout;
  std::chrono::milliseconds total_timeout = HttpLimits{}.total_timeout;
  // The status line and header fields of one response, together.
  size_t max_head_bytes = kMaxResponseHeadBytes;
};

// The bounds for a post starting now on this thread.
const HttpPostLimits& CurrentHttpPostLimits();

// The cause a timed-out post names: the connect bound while no connection
// (with its TLS handshake) stood yet, the total bound once one did.
std::string TimedOutCause(bool connected, const HttpPostLimits& limits);

// Tests only: replaces the bounds of posts on this thread until destroyed,
// then puts back the ones before.
class ScopedHttpPostLimits {
 public:
  explicit ScopedHttpPostLimits(HttpPostLimits limits);
  ~ScopedHttpPostLimits();
  ScopedHttpPostLimits(const ScopedHttpPostLimits&) = delete;
  ScopedHttpPostLimits& operator=(const ScopedHttpPostLimits&) = delete;

 private:
  HttpPostLimits previous_;
};

// Closes the connections this thread keeps open between posts and frees
// what the backend keeps for the thread. Posts made afterwards open new
// ones. The COM server calls it when an apartment's last object goes and at
// unload; tests call it so that a server stops at once instead of waiting
// out its keep-alive time.
void CloseIdleHttpConnections();

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_HTTP_HTTP_POST_LIMITS_H_
