#ifndef QNAGENT_OUTSIDE_HTTP_HTTP_POST_TRACE_H_
#define QNAGENT_OUTSIDE_HTTP_HTTP_POST_TRACE_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "outside/http/http_post.h"
#include "qnagent/automation_error.h"

namespace qnagent::outside {

// What the trace line of one post says. `body` is the form as sent; only its
// field names and the lengths of their values reach the line.
struct HttpTraceRecord {
  Transport transport = Transport::kPlain;
  std::string_view host;  // as sent: ASCII, an IPv6 literal in brackets
  int32_t port = 0;
  std::string_view path;   // the request target as sent
  std::string_view proxy;  // "" when the post went direct; never credentials
  std::string_view body;
  long status = 0;  // 0 when no reply arrived
  size_t bytes_received = 0;
  std::chrono::steady_clock::duration elapsed{};
  std::string_view failure;  // the error's description, "" on success
};

// Whether the calling thread has a trace sink (qnagent::SetHttpTrace), so a
// backend builds the record only when someone reads it.
bool HttpTraceOn();

// Hands the record's line to the calling thread's sink. A sink that throws
// cannot undo the post: what it throws is dropped.
void EmitHttpTrace(const HttpTraceRecord& record);

// Hands a line of the caller's own (a step of a longer exchange) to the
// calling thread's sink, when there is one. `line` must hold no secret.
void EmitTraceNote(std::string_view line);

// One post's trace line as a backend builds it: the clock starts with the
// post, the backend fills `record` in as the post goes, and the line goes
// out once, when the post succeeds or fails. Nothing is emitted, and
// `record` need not be filled in, when the thread has no sink.
class PostTrace {
 public:
  explicit PostTrace(Transport transport) : started_(std::chrono::steady_clock::now()) {
    record.transport = transport;
  }

  // Whether the line will be read (HttpTraceOn).
  bool on() const { return HttpTraceOn(); }
  // Emits the line of a post that succeeded.
  void Succeeded();
  // Emits the line of a post that raised `error`, and gives `error` back to
  // be thrown.
  const AutomationError& Failed(const AutomationError& error);

  // The post as sent; `elapsed` and `failure` are set here.
  HttpTraceRecord record;

 private:
  void Emit(std::string_view failure);

  std::chrono::steady_clock::time_point started_;
};

// "error N: CAUSE", the failure a trace line names for a post that raised
// `error`.
std::string HttpTraceFailure(const AutomationError& error);

// The line for `record`, without its end-of-line (tests read it directly).
std::string HttpTraceLine(const HttpTraceRecord& record);

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_HTTP_HTTP_POST_TRACE_H_
