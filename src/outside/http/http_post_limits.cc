#include "outside/http/http_post_limits.h"

#include <algorithm>
#include <stdexcept>

#include "qnagent/http_options.h"

namespace qnagent::outside {
namespace {

// Objects live in one apartment, so the bounds belong to the thread that set
// them and never reach posts made elsewhere. The value is trivially
// destructible: no thread-exit code runs for it inside the Windows DLL.
thread_local HttpPostLimits current_limits;

// WinHTTP takes times as an int of milliseconds; 24 days stay well inside.
constexpr std::chrono::milliseconds kLongestTime{24LL * 24 * 60 * 60 * 1000};

}  // namespace

const HttpPostLimits& CurrentHttpPostLimits() { return current_limits; }

std::string TimedOutCause(bool connected, const HttpPostLimits& limits) {
  if (connected) return "no complete reply within " + DescribeSeconds(limits.total_timeout);
  return "no connection within " +
         DescribeSeconds(std::min(limits.connect_timeout, limits.total_timeout));
}

ScopedHttpPostLimits::ScopedHttpPostLimits(HttpPostLimits limits) : previous_(current_limits) {
  current_limits = limits;
}

ScopedHttpPostLimits::~ScopedHttpPostLimits() { current_limits = previous_; }

}  // namespace qnagent::outside

namespace qnagent {

void SetHttpLimits(const HttpLimits& limits) {
  if (limits.connect_timeout.count() <= 0 || limits.total_timeout.count() <= 0 ||
      limits.max_response_bytes == 0) {
    throw std::invalid_argument("every HTTP limit must be positive");
  }
  outside::current_limits.connect_timeout = std::min(limits.connect_timeout, outside::kLongestTime);
  outside::current_limits.total_timeout = std::min(limits.total_timeout, outside::kLongestTime);
  outside::current_limits.max_response_bytes = limits.max_response_bytes;
}

HttpLimits GetHttpLimits() {
  const outside::HttpPostLimits& current = outside::current_limits;
  return HttpLimits{current.connect_timeout, current.total_timeout, current.max_response_bytes};
}

}  // namespace qnagent
