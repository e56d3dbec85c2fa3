#ifndef QNAGENT_OUTSIDE_HTTP_POST_LIMITS_H_
#define QNAGENT_OUTSIDE_HTTP_POST_LIMITS_H_

#include <chrono>
#include <cstddef>

#include "outside/http_post_errors.h"

namespace qnagent::outside {

// The bounds one post applies. Outside tests they are always the defaults
// below; tests lower them so that a silent server or a large reply is
// recognised in a moment instead of a minute.
struct HttpPostLimits {
  size_t max_response_bytes = kMaxResponseBytes;
  std::chrono::milliseconds connect_timeout{kConnectTimeoutSeconds * 1000};
  std::chrono::milliseconds total_timeout{kTotalTimeoutSeconds * 1000};
};

// The bounds for a post starting now on this thread: the innermost live
// ScopedHttpPostLimits of the thread, or the defaults.
const HttpPostLimits& CurrentHttpPostLimits();

// Tests only: replaces the bounds of posts on this thread until destroyed.
class ScopedHttpPostLimits {
 public:
  explicit ScopedHttpPostLimits(HttpPostLimits limits);
  ~ScopedHttpPostLimits();
  ScopedHttpPostLimits(const ScopedHttpPostLimits&) = delete;
  ScopedHttpPostLimits& operator=(const ScopedHttpPostLimits&) = delete;

 private:
  HttpPostLimits limits_;
  const HttpPostLimits* previous_;
};

// Closes the connections this thread keeps open between posts. Nothing needs
// it for correctness; tests call it so that a server stops at once instead of
// waiting out its keep-alive time.
void CloseIdleHttpConnections();

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_HTTP_POST_LIMITS_H_
