// The HTTP post component over WinHTTP. TLS is WinHTTP's own (Schannel),
// which checks the server's certificate against the Windows trust store and
// its name against the host; nothing here relaxes either check.
#include <windows.h>
// winhttp.h needs the types windows.h declares.
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "outside/charset_decoding.h"
#include "outside/http_post.h"
#include "outside/http_post_errors.h"
#include "outside/http_post_limits.h"

namespace qnagent::outside {
namespace {

std::wstring Wide(TextView text) {
  return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

struct InternetCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

// What the certificate check complained about, as WinHTTP reports it to
// the status callback just before the request fails.
struct RequestContext {
  DWORD secure_failure_flags = 0;
};

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
  if (status != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE || context == 0 || info == nullptr ||
      length < sizeof(DWORD)) {
    return;
  }
  reinterpret_cast<RequestContext*>(context)->secure_failure_flags = *static_cast<DWORD*>(info);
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

Diagnosis Diagnose(DWORD error, Stage stage, const RequestContext& context,
                   const HttpPostLimits& limits) {
  const std::string code = "WinHTTP error " + std::to_string(error);
  switch (error) {
    case ERROR_WINHTTP_TIMEOUT:
      if (stage == Stage::kResponse) {
        return {HttpFailure::kTimedOut,
                "no complete reply within " + DescribeSeconds(limits.total_timeout)};
      }
      return {HttpFailure::kTimedOut,
              "no connection within " +
                  DescribeSeconds(std::min(limits.connect_timeout, limits.total_timeout))};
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
      const std::string problem = CertificateProblem(context.secure_failure_flags);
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
  Text Post(Text& host, int32_t& port, Text& path, Text body, Transport transport) override {
    CheckRequestTarget(host, port, path);
    limits_ = CurrentHttpPostLimits();
    host_ = host;
    port_ = port;
    context_ = RequestContext();
    const auto fail = [&](Stage stage) -> AutomationError {
      const Diagnosis diagnosis = Diagnose(GetLastError(), stage, context_, limits_);
      return HttpPostError(diagnosis.failure, host_, port_, diagnosis.cause);
    };

    const Internet session(WinHttpOpen(L"qnagent/1.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) throw fail(Stage::kSetUp);
    const int connect_ms = static_cast<int>(limits_.connect_timeout.count());
    const int total_ms = static_cast<int>(limits_.total_timeout.count());
    if (!WinHttpSetTimeouts(session.get(), connect_ms, connect_ms, total_ms, total_ms)) {
      throw fail(Stage::kSetUp);
    }
    RequireModernTls(session.get());

    // WinHTTP takes an IPv6 literal without its brackets.
    TextView server = host;
    if (server.size() > 2 && server.front() == u'[' && server.back() == u']') {
      server = server.substr(1, server.size() - 2);
    }
    const Internet connection(
        WinHttpConnect(session.get(), Wide(server).c_str(), static_cast<INTERNET_PORT>(port), 0));
    if (!connection) throw fail(Stage::kSetUp);

    // The path goes out exactly as given: it was checked to be printable
    // ASCII, and escaping it again would change what the server sees.
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    if (transport == Transport::kTls) flags |= WINHTTP_FLAG_SECURE;
    const Internet request(WinHttpOpenRequest(connection.get(), L"POST", Wide(path).c_str(),
                                              nullptr, WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!request) throw fail(Stage::kSetUp);
    DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    DWORD disabled = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&context_);
    if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirects,
                          sizeof redirects) ||
        !WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disabled,
                          sizeof disabled) ||
        !WinHttpSetOption(request.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
      throw fail(Stage::kSetUp);
    }
    // Only to learn why a certificate was refused; the refusal stands.
    WinHttpSetStatusCallback(request.get(), OnStatus, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);

    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(total_ms);
    std::string utf8 = ToUtf8(body);
    if (utf8.size() > MAXDWORD / 2) {
      throw HttpPostError(HttpFailure::kBadTarget, host_, port_, "the body is too large");
    }
    const DWORD body_size = static_cast<DWORD>(utf8.size());
    static constexpr wchar_t kHeaders[] =
        L"Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n";
    if (!WinHttpSendRequest(request.get(), kHeaders, static_cast<DWORD>(-1L),
                            utf8.empty() ? WINHTTP_NO_REQUEST_DATA : utf8.data(), body_size,
                            body_size, 0)) {
      throw fail(Stage::kConnect);
    }
    if (!WinHttpReceiveResponse(request.get(), nullptr)) throw fail(Stage::kResponse);

    std::string bytes = ReadBody(request.get(), deadline, fail);
    std::string charset = CharsetOf(ContentType(request.get()));
    Text text;
    if (!DecodeCharset(bytes, charset, text)) {
      throw HttpPostError(HttpFailure::kCharset, host_, port_,
                          "the reply's charset \"" + charset + "\" is not known");
    }
    return text;
  }

 private:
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

  template <class Fail>
  std::string ReadBody(HINTERNET request, ULONGLONG deadline, const Fail& fail) {
    DWORD declared = 0;
    DWORD size = sizeof declared;
    if (WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &declared, &size,
                            WINHTTP_NO_HEADER_INDEX) &&
        declared > limits_.max_response_bytes) {
      throw TooLarge();
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
      // The receive time-out applies to each read, so each read gets only
      // what is left of the total.
      const ULONGLONG now = GetTickCount64();
      if (now >= deadline) {
        throw HttpPostError(HttpFailure::kTimedOut, host_, port_,
                            "no complete reply within " + DescribeSeconds(limits_.total_timeout));
      }
      DWORD remaining = static_cast<DWORD>(deadline - now);
      WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &remaining, sizeof remaining);
      DWORD got = 0;
      if (!WinHttpReadData(request, buffer, sizeof buffer, &got)) throw fail(Stage::kResponse);
      if (got == 0) return bytes;
      if (got > limits_.max_response_bytes - bytes.size()) throw TooLarge();
      bytes.append(buffer, got);
    }
  }

  std::string ContentType(HINTERNET request) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_TYPE, WINHTTP_HEADER_NAME_BY_INDEX,
                        WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return "";
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_TYPE, WINHTTP_HEADER_NAME_BY_INDEX,
                             value.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
      return "";
    }
    value.resize(size / sizeof(wchar_t));
    return ToUtf8(TextView(reinterpret_cast<const char16_t*>(value.data()), value.size()));
  }

  AutomationError TooLarge() const {
    return HttpPostError(HttpFailure::kTooLarge, host_, port_,
                         "the reply is larger than " + DescribeBytes(limits_.max_response_bytes));
  }

  Text host_;
  int32_t port_ = 0;
  HttpPostLimits limits_;
  RequestContext context_;
};

}  // namespace

std::shared_ptr<HttpPost> NewHttpPost() { return std::make_shared<WinHttpPost>(); }

// Each post opens and closes a session of its own, so nothing stays open.
void CloseIdleHttpConnections() {}

}  // namespace qnagent::outside
