#include "outside/http/http_post_trace.h"

#include <string>

#include "automation/ascii.h"
#include "qnagent/http_options.h"

namespace qnagent::outside {
namespace {

// The sink lives on the heap behind a trivially destructible pointer: no
// thread-exit code may run for it inside the Windows DLL. Setting an empty
// sink frees it.
thread_local HttpTraceSink* current_sink = nullptr;
thread_local long last_traced_status = 0;

// The bytes a form-encoded value stands for: "%XX" is one byte, "+" one.
size_t DecodedLength(std::string_view value) {
  size_t length = 0;
  for (size_t i = 0; i < value.size(); ++i, ++length) {
    if (value[i] == '%' && i + 2 < value.size() && automation::IsAsciiHexDigit(value[i + 1]) &&
        automation::IsAsciiHexDigit(value[i + 2])) {
      i += 2;
    }
  }
  return length;
}

// Names come from the caller's dictionary and failures may quote the
// server; control characters are shown as escapes, so the trace stays one
// line per post and never drives a terminal: C0 and DEL bytes, and C1
// controls (U+0080 to U+009F, "\xC2\x80" to "\xC2\x9F" in UTF-8).
void AppendShown(std::string& line, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto escape = [&](unsigned char c) {
    line += "\\x";
    line += kHex[c >> 4];
    line += kHex[c & 0xF];
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c1) {
      escape(c);
      escape(static_cast<unsigned char>(text[++i]));
    } else if (c < 0x20 || c == 0x7F || c == '\\') {
      escape(c);
    } else {
      line += text[i];
    }
  }
}

void AppendFields(std::string& line, std::string_view body) {
  if (body.empty()) {
    line += " no fields";
    return;
  }
  line += " fields";
  while (true) {
    const size_t end = body.find('&');
    const std::string_view pair = body.substr(0, end);
    const size_t equals = pair.find('=');
    line += ' ';
    AppendShown(line, pair.substr(0, equals));
    line += '(';
    line += std::to_string(
        equals == std::string_view::npos ? 0 : DecodedLength(pair.substr(equals + 1)));
    line += ')';
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
}

}  // namespace

bool HttpTraceOn() { return current_sink != nullptr; }

std::string HttpTraceFailure(const AutomationError& error) {
  return "error " + std::to_string(error.number()) + ": " + ToUtf8(error.description());
}

std::string HttpTraceLine(const HttpTraceRecord& record) {
  std::string line = "POST ";
  line += record.transport == Transport::kTls ? "https://" : "http://";
  line += record.host;
  line += ':';
  line += std::to_string(record.port);
  AppendShown(line, record.path);
  line += record.proxy.empty() ? " direct" : " via proxy ";
  line += record.proxy;
  AppendFields(line, record.body);
  line += " -> ";
  if (record.failure.empty()) {
    line += "status " + std::to_string(record.status);
  } else {
    if (record.status != 0) line += "status " + std::to_string(record.status) + ", ";
    line += "failed: ";
    AppendShown(line, record.failure);
  }
  line += ", " + std::to_string(record.bytes_received) + " bytes received in ";
  line +=
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(record.elapsed).count());
  line += " ms";
  return line;
}

void EmitHttpTrace(const HttpTraceRecord& record) {
  if (!current_sink) return;
  last_traced_status = record.status;
  EmitTraceNote(HttpTraceLine(record));
}

void PostTrace::Succeeded() { Emit(""); }

const AutomationError& PostTrace::Failed(const AutomationError& error) {
  if (on()) Emit(HttpTraceFailure(error));
  return error;
}

void PostTrace::Emit(std::string_view failure) {
  if (!on()) return;
  record.elapsed = std::chrono::steady_clock::now() - started_;
  record.failure = failure;
  EmitHttpTrace(record);
  record.failure = {};
}

void EmitTraceNote(std::string_view line) {
  if (!current_sink) return;
  try {
    (*current_sink)(line);
  } catch (...) {
    // The post is done; a failing reader of its trace must not turn it into
    // a failure.
  }
}

}  // namespace qnagent::outside

namespace qnagent {

void SetHttpTrace(HttpTraceSink sink) {
  delete outside::current_sink;
  outside::current_sink = sink ? new HttpTraceSink(std::move(sink)) : nullptr;
}

long LastTracedHttpStatus() { return outside::last_traced_status; }

}  // namespace qnagent
