// The HTTP post component over WinHTTP. TLS is WinHTTP's own (Schannel),
// which checks the server's certificate against the Windows trust store and
// its name against the host. Where authorities are trusted beside the store
// (TrustAuthoritiesInFile), WinHTTP overlooks an unknown root only, and the
// post checks the whole chain itself before the body leaves.
#include <windows.h>
// winhttp.h needs the types windows.h declares.
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <string>

#include "automation/wipe.h"
#include "outside/http/connection_cache.h"
#include "outside/http/http_post.h"
#include "outside/http/http_post_errors.h"
#include "outside/http/http_post_limits.h"
#include "outside/http/http_post_trace.h"
#include "outside/http/http_proxy.h"
#include "outside/http/http_request_target.h"
#include "outside/http/tls_extra_trust_windows.h"
#include "outside/text/charset_decoding.h"
#include "outside/text/wide_text.h"

namespace qnagent::outside {
namespace {

struct InternetCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

// One post's asynchronous WinHTTP calls report here. WinHTTP may still call
// back after the post has given up at its deadline (the request handle is
// closed, and closing completes later), so everything a pending call can
// touch lives in this object, shared between the post and the handle and
// freed when both have let go.
class AsyncCall {
 public:
  AsyncCall() : done_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~AsyncCall() {
    if (done_) CloseHandle(done_);
    // The last user of the body is gone; a form may hold a password.
    automation::WipeText(body);
  }
  AsyncCall(const AsyncCall&) = delete;
  AsyncCall& operator=(const AsyncCall&) = delete;

  bool ready() const { return done_ != nullptr; }
  void AddRef() { ++refs_; }
  void Release() {
    if (--refs_ == 0) delete this;
  }

  // Starts one call: `start` returns FALSE when it failed at once.
  template <class Start>
  bool Begin(const Start& start) {
    ResetEvent(done_);
    error_ = 0;
    bytes_ = 0;
    if (start()) return true;
    error_ = GetLastError();
    return false;
  }
  // Waits for the call begun last until `deadline` (GetTickCount64); false
  // when the deadline passed first.
  bool Await(ULONGLONG deadline) const {
    const ULONGLONG now = GetTickCount64();
    const DWORD wait =
        now >= deadline ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 0x7FFFFFFF));
    return WaitForSingleObject(done_, wait) == WAIT_OBJECT_0;
  }
  void Finish(DWORD error, DWORD bytes) {
    error_ = error;
    bytes_ = bytes;
    SetEvent(done_);
  }

  DWORD error() const { return error_; }
  DWORD bytes() const { return bytes_; }
  // What the certificate check complained about, reported just before the
  // request fails.
  std::atomic<DWORD> secure_failure_flags{0};
  // Whether the request went out: the connection and any TLS handshake
  // stand (Wine completes the send only with the reply's head).
  std::atomic<bool> sent{false};
  // The request body and the read buffer stay valid as long as a call may
  // use them.
  std::string body;
  char buffer[16384];

 private:
  HANDLE done_;
  std::atomic<int> refs_{1};
  std::atomic<DWORD> error_{0};
  std::atomic<DWORD> bytes_{0};
};

// Drops the post's share of its AsyncCall when the post ends.
struct AsyncCallRelease {
  void operator()(AsyncCall* call) const { call->Release(); }
};

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
  if (context == 0) return;
  AsyncCall& call = *reinterpret_cast<AsyncCall*>(context);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info != nullptr && length >= sizeof(DWORD)) {
        call.secure_failure_flags = *static_cast<DWORD*>(info);
      }
      return;
    case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
      call.sent = true;
      return;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      call.Finish(0, 0);
      return;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      call.Finish(0, length);
      return;
    case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
      call.Finish(0, info != nullptr && length >= sizeof(DWORD) ? *static_cast<DWORD*>(info) : 0);
      return;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      call.Finish(0, info != nullptr && length >= sizeof(DWORD) ? *static_cast<DWORD*>(info) : 0);
      return;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      const auto* result = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
      call.Finish(result != nullptr && result->dwError != 0 ? result->dwError
                                                            : ERROR_WINHTTP_INTERNAL_ERROR,
                  0);
      return;
    }
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      call.Release();
      return;
    default:
      return;
  }
}

// What a cached session serves: posts with the same key only, as the
// libcurl backend keys its handles.
struct SessionKey {
  Transport transport = Transport::kPlain;
  std::string host;
  int32_t port = 0;
  std::string proxy;

  bool operator==(const SessionKey&) const = default;
};

// An asynchronous WinHTTP session and its connection to one server. WinHTTP
// keeps the session's idle connection open, so the next post with the same
// key (the second post of a login) reuses it and its TLS session.
struct Session {
  // Declared first, so closed last.
  Internet session;
  Internet connection;

  void Close() {
    connection.reset();
    session.reset();
  }
};

using SessionCache = ConnectionCache<SessionKey, Session, 4>;

// The idle sessions of this thread, reached only through a trivially
// destructible pointer: a thread_local with a destructor hangs thread exit
// inside the DLL. The COM server frees it through CloseIdleHttpConnections
// when an apartment's last object goes and at unload.
thread_local SessionCache* thread_sessions = nullptr;

// Keeps `session` for the next post under `key`; without room for the
// cache, it is closed.
void ReturnSession(SessionKey key, Session session) {
  if (!thread_sessions) thread_sessions = new (std::nothrow) SessionCache;
  if (thread_sessions) thread_sessions->Return(std::move(key), std::move(session));
}

std::string CertificateProblem(DWORD flags) {
  std::string problems;
  const auto add = [&](DWORD flag, const char* text) {
    if ((flags & flag) == 0) return;
    if (!problems.empty()) problems += ", ";
    problems += text;
  };
  add(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "issuer not trusted");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "name does not match the host");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "expired or not yet valid");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "revoked");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "revocation unknown");
  add(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "invalid certificate");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, "certificate not for servers");
  add(WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "TLS handshake failed");
  return problems;
}

// The stage a failure happened in decides what an unspecific error means.
enum class Stage { kSetUp, kConnect, kResponse };

// The kind of failure and a cause text for a WinHTTP error code.
struct Diagnosis {
  HttpFailure failure;
  std::string cause;
};

Diagnosis Diagnose(DWORD error, Stage stage, DWORD secure_failure_flags,
                   const HttpPostLimits& limits) {
  const std::string code = "WinHTTP error " + std::to_string(error);
  switch (error) {
    case ERROR_WINHTTP_TIMEOUT:
      return {HttpFailure::kTimedOut, TimedOutCause(stage == Stage::kResponse, limits)};
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return {HttpFailure::kCannotConnect, "host name not found"};
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return {HttpFailure::kCannotConnect, "connection refused or host unreachable (" + code + ")"};
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE: {
      const std::string problem = CertificateProblem(secure_failure_flags);
      return {HttpFailure::kTlsRejected, "the server's certificate was refused (" +
                                             (problem.empty() ? code : problem + "; " + code) +
                                             ")"};
    }
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return {HttpFailure::kTlsRejected, "TLS handshake failed (" + code + ")"};
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
    case ERROR_WINHTTP_INVALID_HEADER:
    case ERROR_WINHTTP_HEADER_COUNT_EXCEEDED:
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
    case ERROR_WINHTTP_CHUNKED_ENCODING_HEADER_SIZE_OVERFLOW:
      return {HttpFailure::kProtocol, "the reply is not HTTP (" + code + ")"};
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return {HttpFailure::kBadTarget, "the address was refused (" + code + ")"};
    case ERROR_WINHTTP_CONNECTION_ERROR:
      if (stage == Stage::kResponse) {
        return {HttpFailure::kProtocol, "the connection broke (" + code + ")"};
      }
      return {HttpFailure::kCannotConnect, "cannot connect (" + code + ")"};
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return {HttpFailure::kCannotConnect, "out of memory"};
    default:
      break;
  }
  if (stage == Stage::kResponse) return {HttpFailure::kProtocol, "transfer failed (" + code + ")"};
  return {HttpFailure::kCannotConnect, "cannot connect (" + code + ")"};
}

class WinHttpPost final : public HttpPost {
 public:
  Text Post(const Text& host, int32_t port, const Text& path, Text body,
            Transport transport) override {
    PostTrace trace(transport);
    status_ = 0;
    received_ = 0;
    wire_ = WireTarget();
    // The form may hold a password: neither spelling of it outlives the post.
    std::string utf8_body;
    const automation::WipedOnExit wiped(utf8_body, body);
    // A target refused before it was sent is shown as the caller gave it.
    std::string shown_host;
    std::string shown_path;
    const auto fill = [&] {
      if (!trace.on()) return;
      shown_host = wire_.host.empty() ? ToUtf8(host) : wire_.host;
      shown_path = wire_.host.empty() ? ToUtf8(path) : wire_.path;
      utf8_body = ToUtf8(body);
      trace.record.host = shown_host;
      trace.record.port = port;
      trace.record.path = shown_path;
      trace.record.proxy = proxy_;
      trace.record.body = utf8_body;
      trace.record.status = status_;
      trace.record.bytes_received = received_;
    };
    try {
      Text text = PostOnce(host, port, path, body, transport);
      fill();
      trace.Succeeded();
      return text;
    } catch (const AutomationError& error) {
      fill();
      trace.Failed(error);
      throw;
    }
  }

 private:
  Text PostOnce(const Text& host, int32_t port, const Text& path, const Text& body,
                Transport transport) {
    wire_ = PrepareRequestTarget(transport, host, port, path);
    limits_ = CurrentHttpPostLimits();
    host_ = host;
    port_ = port;
    proxy_.clear();
    // The whole post, from the first call to the last byte, fits in the
    // total time; the connection and TLS handshake in the connect time.
    // WinHTTP's own time-outs are set as well, but they are not relied on.
    const ULONGLONG started = GetTickCount64();
    const ULONGLONG deadline = started + static_cast<ULONGLONG>(limits_.total_timeout.count());
    const ULONGLONG connect_deadline =
        std::min(deadline, started + static_cast<ULONGLONG>(limits_.connect_timeout.count()));

    std::unique_ptr<AsyncCall, AsyncCallRelease> call(new (std::nothrow) AsyncCall);
    if (!call || !call->ready()) {
      throw HttpPostError(HttpFailure::kCannotConnect, host_, port_, "out of memory");
    }
    const auto fail = [&](Stage stage, DWORD error) -> AutomationError {
      if (!proxy_.empty() && stage != Stage::kResponse) {
        // The proxy was never got past: its failure is named as such.
        if (error == ERROR_WINHTTP_NAME_NOT_RESOLVED) {
          return HttpPostError(HttpFailure::kCannotConnect, host_, port_,
                               ProxyFailedCause(proxy_, "its host name was not found"));
        }
        if (error == ERROR_WINHTTP_CANNOT_CONNECT) {
          return HttpPostError(HttpFailure::kCannotConnect, host_, port_,
                               ProxyFailedCause(proxy_, "connection refused or host unreachable"));
        }
      }
      const Diagnosis diagnosis = Diagnose(error, stage, call->secure_failure_flags, limits_);
      return HttpPostError(diagnosis.failure, host_, port_, diagnosis.cause);
    };

    const ChosenProxy proxy = ChooseProxy(transport, wire_);
    proxy_ = proxy.shown;
    SessionKey key{transport, wire_.host, port, proxy.address};
    Session entry = thread_sessions ? thread_sessions->Take(key) : Session();
    if (!entry.session) Open(key, entry, fail);
    // Only a complete reply returns the session to the cache: a failed post
    // leaves nothing for the next one (its connection may be half-way
    // through a reply), and `entry` closes it on the way out.

    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    if (transport == Transport::kTls) flags |= WINHTTP_FLAG_SECURE;
    // The path goes out exactly as prepared: it is ASCII as it goes on the
    // wire, and escaping it again would change what the server sees.
    const Internet request(WinHttpOpenRequest(
        entry.connection.get(), L"POST", WideString(FromUtf8(wire_.path)).c_str(), nullptr,
        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!request) throw fail(Stage::kSetUp, GetLastError());
    Configure(request.get(), transport, call.get(), fail);
    const bool checks_own_chain = transport == Transport::kTls && !AuthoritiesFile().empty();
    if (checks_own_chain) {
      // Only the unknown root is left to CheckChain; WinHTTP keeps checking
      // the name, the dates and the handshake.
      DWORD security = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &security,
                            sizeof security)) {
        throw fail(Stage::kSetUp, GetLastError());
      }
    }

    call->body = ToUtf8(body);
    if (call->body.size() > MAXDWORD / 2) {
      throw HttpPostError(HttpFailure::kBadTarget, host_, port_, "the body is too large");
    }
    const DWORD body_size = static_cast<DWORD>(call->body.size());
    static constexpr wchar_t kHeaders[] =
        L"Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n";
    AsyncCall& async = *call;
    // With authorities beside the store, the head goes first and the body
    // only once the server's certificate has passed the check.
    if (!async.Begin([&] {
          const bool with_body = body_size != 0 && !checks_own_chain;
          return WinHttpSendRequest(request.get(), kHeaders, static_cast<DWORD>(-1L),
                                    with_body ? async.body.data() : WINHTTP_NO_REQUEST_DATA,
                                    with_body ? body_size : 0, body_size,
                                    reinterpret_cast<DWORD_PTR>(&async));
        })) {
      throw ConnectFailure(request.get(), transport, Stage::kConnect, async.error(), fail);
    }
    if (!async.Await(connect_deadline) && (!async.sent || !async.Await(deadline))) {
      throw TimedOut(async.sent ? Stage::kResponse : Stage::kConnect);
    }
    if (async.error() != 0)
      throw ConnectFailure(request.get(), transport,
                           async.sent ? Stage::kResponse : Stage::kConnect, async.error(), fail);
    if (checks_own_chain) {
      CheckChain(request.get());
      if (body_size != 0) {
        if (!async.Begin([&] {
              return WinHttpWriteData(request.get(), async.body.data(), body_size, nullptr);
            })) {
          throw fail(Stage::kResponse, async.error());
        }
        if (!async.Await(deadline)) throw TimedOut(Stage::kResponse);
        if (async.error() != 0) throw fail(Stage::kResponse, async.error());
      }
    }

    if (!async.Begin([&] { return WinHttpReceiveResponse(request.get(), nullptr); })) {
      throw fail(Stage::kResponse, async.error());
    }
    if (!async.Await(deadline)) throw TimedOut(Stage::kResponse);
    if (async.error() != 0) throw fail(Stage::kResponse, async.error());
    DWORD status = 0;
    DWORD status_size = sizeof status;
    if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                            WINHTTP_NO_HEADER_INDEX)) {
      status_ = static_cast<long>(status);
    }
    // An https post whose tunnel the proxy refused gets the proxy's own
    // answer to CONNECT: no TLS session stands behind it.
    if (!proxy_.empty() && transport == Transport::kTls && (status_ == 407 || status_ >= 500) &&
        !Secured(request.get())) {
      throw ProxyRefused(status_);
    }

    std::string bytes = ReadBody(request.get(), async, deadline, fail);
    const std::string charset = CharsetOf(Header(request.get(), WINHTTP_QUERY_CONTENT_TYPE));
    // The reply is complete: the session and its open connection stay for
    // the next post with the same key.
    ReturnSession(std::move(key), std::move(entry));
    Text text;
    if (!DecodeCharset(bytes, charset, text)) {
      throw HttpPostError(HttpFailure::kCharset, host_, port_, UnknownCharsetCause(charset));
    }
    return text;
  }

  template <class Fail>
  void Open(const SessionKey& key, Session& entry, const Fail& fail) {
    // "<-loopback>": a proxy chosen for a loopback host is used for it too,
    // so the post goes where the trace and errors say.
    entry.session.reset(key.proxy.empty()
                            ? WinHttpOpen(L"qnagent/1.0", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                          WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                          WINHTTP_FLAG_ASYNC)
                            : WinHttpOpen(L"qnagent/1.0", WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                                          WideString(FromUtf8(key.proxy)).c_str(), L"<-loopback>",
                                          WINHTTP_FLAG_ASYNC));
    if (!entry.session) throw fail(Stage::kSetUp, GetLastError());
    const int connect_ms = static_cast<int>(limits_.connect_timeout.count());
    const int total_ms = static_cast<int>(limits_.total_timeout.count());
    WinHttpSetTimeouts(entry.session.get(), connect_ms, connect_ms, total_ms, total_ms);
    RequireModernTls(entry.session.get());
    // WinHTTP takes an IPv6 literal without its brackets.
    Text unbracketed = FromUtf8(key.host);
    if (unbracketed.size() > 2 && unbracketed.front() == u'[') {
      unbracketed = unbracketed.substr(1, unbracketed.size() - 2);
    }
    entry.connection.reset(WinHttpConnect(entry.session.get(), WideString(unbracketed).c_str(),
                                          static_cast<INTERNET_PORT>(key.port), 0));
    if (!entry.connection) {
      const DWORD error = GetLastError();
      entry.Close();
      throw fail(Stage::kSetUp, error);
    }
  }

  template <class Fail>
  void Configure(HINTERNET request, Transport transport, AsyncCall* call, const Fail& fail) {
    DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    DWORD disabled = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
    DWORD head_cap = static_cast<DWORD>(std::min<size_t>(limits_.max_head_bytes, MAXDWORD));
    if (!WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects) ||
        !WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled)) {
      throw fail(Stage::kSetUp, GetLastError());
    }
    // Windows stops a reply whose head is over the cap; Wine ignores it, and
    // there the deadline bounds a head without end.
    WinHttpSetOption(request, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &head_cap, sizeof head_cap);
    if (WinHttpSetStatusCallback(
            request, OnStatus,
            WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE |
                WINHTTP_CALLBACK_FLAG_SEND_REQUEST | WINHTTP_CALLBACK_FLAG_HANDLES,
            0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      throw fail(Stage::kSetUp, GetLastError());
    }
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(call);
    if (!WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
      throw fail(Stage::kSetUp, GetLastError());
    }
    // The handle holds its own share from here until it reports its closing.
    call->AddRef();
    // An IPv6 literal keeps its brackets in the Host header (Wine's WinHTTP
    // leaves them out), with the port unless it is the scheme's own.
    if (wire_.host.starts_with('[')) {
      const bool default_port = port_ == (transport == Transport::kTls ? 443 : 80);
      const std::wstring header = L"Host: " + WideString(FromUtf8(wire_.host)) +
                                  (default_port ? std::wstring() : L":" + std::to_wstring(port_));
      if (!WinHttpAddRequestHeaders(request, header.c_str(), static_cast<DWORD>(-1L),
                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
        throw fail(Stage::kSetUp, GetLastError());
      }
    }
  }

  // TLS 1.2 and later where the system knows TLS 1.3, TLS 1.2 alone where it
  // does not; older protocols stay off whatever the system default.
  void RequireModernTls(HINTERNET session) {
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
      return;
    }
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }

  // The body, read to its end or to its Content-Length and never past it:
  // a reply longer than it says ends where it says, and one shorter is an
  // error, as on Linux.
  template <class Fail>
  std::string ReadBody(HINTERNET request, AsyncCall& async, ULONGLONG deadline, const Fail& fail) {
    const std::string length_text = Header(request, WINHTTP_QUERY_CONTENT_LENGTH);
    const bool chunked =
        Header(request, WINHTTP_QUERY_TRANSFER_ENCODING).find("chunked") != std::string::npos;
    unsigned long long declared = 0;
    const bool has_length = !chunked && !length_text.empty();
    if (has_length) {
      declared = std::strtoull(length_text.c_str(), nullptr, 10);
      if (declared > limits_.max_response_bytes) throw TooLarge();
    }
    std::string bytes;
    if (has_length) bytes.reserve(static_cast<size_t>(declared));
    for (;;) {
      // A read that completes at once never waits, so the deadline is also
      // checked here: a body that trickles in stops at it.
      if (GetTickCount64() >= deadline) throw TimedOut(Stage::kResponse);
      DWORD wanted = sizeof async.buffer;
      if (has_length) {
        if (bytes.size() == declared) return bytes;
        wanted = static_cast<DWORD>(std::min<unsigned long long>(wanted, declared - bytes.size()));
      }
      // Wait for data first, then read only what has arrived: Wine's
      // WinHttpReadData completes a read of buffered data on the calling
      // thread and blocks there until all the bytes asked for have come.
      if (!async.Begin([&] { return WinHttpQueryDataAvailable(request, nullptr); })) {
        throw ReadFailure(chunked, async.error(), fail);
      }
      if (!async.Await(deadline)) throw TimedOut(Stage::kResponse);
      if (async.error() != 0) throw ReadFailure(chunked, async.error(), fail);
      if (async.bytes() == 0) break;
      wanted = std::min(wanted, async.bytes());
      if (GetTickCount64() >= deadline) throw TimedOut(Stage::kResponse);
      if (!async.Begin([&] { return WinHttpReadData(request, async.buffer, wanted, nullptr); })) {
        throw ReadFailure(chunked, async.error(), fail);
      }
      if (!async.Await(deadline)) throw TimedOut(Stage::kResponse);
      if (async.error() != 0) throw ReadFailure(chunked, async.error(), fail);
      const DWORD got = std::min(async.bytes(), wanted);
      if (got == 0) break;
      if (got > limits_.max_response_bytes - bytes.size()) throw TooLarge();
      bytes.append(async.buffer, got);
      received_ = bytes.size();
    }
    if (has_length && bytes.size() < declared) {
      throw HttpPostError(HttpFailure::kProtocol, host_, port_,
                          EndedEarlyCause(bytes.size(), declared));
    }
    return bytes;
  }

  template <class Fail>
  AutomationError ReadFailure(bool chunked, DWORD error, const Fail& fail) const {
    if (chunked && error == ERROR_WINHTTP_INVALID_SERVER_RESPONSE) {
      return HttpPostError(HttpFailure::kProtocol, host_, port_,
                           BrokenChunksCause("WinHTTP error " + std::to_string(error)));
    }
    return fail(Stage::kResponse, error);
  }

  // Refuses the server's certificate unless its chain leads to the Windows
  // store or to the authorities of the CA file, with every other check
  // passed (CheckServerCertificate).
  void CheckChain(HINTERNET request) const {
    PCCERT_CONTEXT certificate = nullptr;
    DWORD size = sizeof certificate;
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size)) {
      certificate = nullptr;
    }
    const ServerCertificateCheck check = CheckServerCertificate(certificate, wire_.host);
    if (certificate) CertFreeCertificateContext(certificate);
    if (!check.trusted) {
      throw HttpPostError(HttpFailure::kTlsRejected, host_, port_,
                          "the server's certificate was refused (" + check.problem + ")");
    }
  }

  // Whether a TLS session stands behind the request.
  static bool Secured(HINTERNET request) {
    WINHTTP_CERTIFICATE_INFO certificate{};
    DWORD size = sizeof certificate;
    const bool secured = WinHttpQueryOption(request, WINHTTP_OPTION_SECURITY_CERTIFICATE_STRUCT,
                                            &certificate, &size);
    for (LPWSTR text :
         {certificate.lpszSubjectInfo, certificate.lpszIssuerInfo, certificate.lpszProtocolName,
          certificate.lpszSignatureAlgName, certificate.lpszEncryptionAlgName}) {
      if (text) LocalFree(text);
    }
    return secured;
  }

  AutomationError ProxyRefused(long status) const {
    return HttpPostError(HttpFailure::kCannotConnect, host_, port_,
                         ProxyRefusedTunnelCause(proxy_, status));
  }

  // A failed send: through a proxy, Wine fails an https request whose
  // CONNECT was refused as a TLS failure, with the proxy's status kept.
  template <class Fail>
  AutomationError ConnectFailure(HINTERNET request, Transport transport, Stage stage, DWORD error,
                                 const Fail& fail) {
    if (!proxy_.empty() && transport == Transport::kTls) {
      DWORD status = 0;
      DWORD size = sizeof status;
      if (WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                              WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                              WINHTTP_NO_HEADER_INDEX) &&
          status >= 300) {
        return ProxyRefused(static_cast<long>(status));
      }
      if (error == ERROR_WINHTTP_SECURE_CHANNEL_ERROR) {
        return HttpPostError(HttpFailure::kTlsRejected, host_, port_,
                             "TLS handshake through the proxy " + proxy_ +
                                 " failed (the proxy may have refused the tunnel; WinHTTP error " +
                                 std::to_string(error) + ")");
      }
    }
    return fail(stage, error);
  }

  AutomationError TimedOut(Stage stage) const {
    return HttpPostError(HttpFailure::kTimedOut, host_, port_,
                         TimedOutCause(stage != Stage::kConnect, limits_));
  }

  std::string Header(HINTERNET request, DWORD which) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return "";
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
      return "";
    }
    value.resize(size / sizeof(wchar_t));
    return ToUtf8(TextView(reinterpret_cast<const char16_t*>(value.data()), value.size()));
  }

  AutomationError TooLarge() const {
    return HttpPostError(HttpFailure::kTooLarge, host_, port_,
                         ReplyTooLargeCause(limits_.max_response_bytes));
  }

  Text host_;
  int32_t port_ = 0;
  HttpPostLimits limits_;
  // What the trace line of the post in progress reports.
  std::string proxy_;
  WireTarget wire_;
  long status_ = 0;
  size_t received_ = 0;
};

}  // namespace

std::shared_ptr<HttpPost> NewHttpPost() { return std::make_shared<WinHttpPost>(); }

void CloseIdleHttpConnections() {
  SessionCache* cache = thread_sessions;
  thread_sessions = nullptr;
  delete cache;
}

}  // namespace qnagent::outside
