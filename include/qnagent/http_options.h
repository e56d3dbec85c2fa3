#ifndef QNAGENT_HTTP_OPTIONS_H_
#define QNAGENT_HTTP_OPTIONS_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

namespace qnagent {

// Bounds of the posts the calling thread starts from now on (defaults 15 s / 60 s / 32 MiB).
// A post that passes one fails with error 1003 (time) or 1005 (size), naming the bound.
struct HttpLimits {
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds total_timeout{60000};
  std::size_t max_response_bytes = 32u * 1024 * 1024;
};

// Thread-scoped: posts made on other threads keep their own bounds. Each bound
// must be positive (std::invalid_argument otherwise, and nothing changes);
// times above 24 days are taken as 24 days.
void SetHttpLimits(const HttpLimits& limits);
HttpLimits GetHttpLimits();

// A verbose trace of the posts the calling thread makes: each call gets one line of UTF-8
// text (scheme, host, port, path, proxy, field names with value lengths, status, bytes,
// time). Lines never contain a field value, the password or a reply's content.
// An empty function turns the trace off (and frees the sink: a thread that set one should
// turn it off before it ends).
using HttpTraceSink = std::function<void(std::string_view line)>;
void SetHttpTrace(HttpTraceSink sink);

// The HTTP status of the reply to the latest post the calling thread made
// while a trace sink was set: 0 when that post received none, or when no
// post was traced.
long LastTracedHttpStatus();

}  // namespace qnagent

#endif  // QNAGENT_HTTP_OPTIONS_H_
