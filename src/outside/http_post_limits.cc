#include "outside/http_post_limits.h"

namespace qnagent::outside {
namespace {

// Objects live in one apartment, so the override belongs to the thread that
// set it and never reaches posts made elsewhere.
thread_local const HttpPostLimits* current_override = nullptr;

}  // namespace

const HttpPostLimits& CurrentHttpPostLimits() {
  static const HttpPostLimits kDefaults;
  return current_override ? *current_override : kDefaults;
}

ScopedHttpPostLimits::ScopedHttpPostLimits(HttpPostLimits limits)
    : limits_(limits), previous_(current_override) {
  current_override = &limits_;
}

ScopedHttpPostLimits::~ScopedHttpPostLimits() { current_override = previous_; }

}  // namespace qnagent::outside
