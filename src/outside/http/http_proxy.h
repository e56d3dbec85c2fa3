#ifndef QNAGENT_OUTSIDE_HTTP_HTTP_PROXY_H_
#define QNAGENT_OUTSIDE_HTTP_HTTP_PROXY_H_

#include <string>

#include "outside/http/http_post.h"
#include "outside/http/http_request_target.h"

namespace qnagent::outside {

// The proxy one post goes through.
struct ChosenProxy {
  // As the HTTP library takes it; "" for a direct post.
  std::string address;
  // As errors and the trace name it, never with a user name or password;
  // "" for a direct post, or for an address the library cannot parse.
  std::string shown;
};

// The proxy for a post over `transport` to `target`, by the platform's
// rules: on Linux the environment's variables (http_proxy_environment.h),
// on Windows the user's Internet settings, else the machine's WinHTTP
// setting (automatic detection, a PAC script, a fixed proxy and its bypass
// list).
ChosenProxy ChooseProxy(Transport transport, const WireTarget& target);

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_HTTP_HTTP_PROXY_H_
