// The HTTP post component over libcurl. TLS always checks the server's
// certificate and its name; the only choice left to the environment is
// which authorities to trust (SSL_CERT_FILE), and nothing here turns the
// checks off.
#include <curl/curl.h>
#include <errno.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "outside/charset_decoding.h"
#include "outside/http_post.h"
#include "outside/http_post_errors.h"
#include "outside/http_post_limits.h"

namespace qnagent::outside {
namespace {

// Consecutive posts to one server (the two posts of a login) share a
// connection and a TLS session; a few servers at a time is all a host talks to.
constexpr size_t kCachedHandles = 4;

struct EasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

// What an easy handle keeps between posts: its open connection and its TLS
// session ids. A handle serves only posts with the same key, so nothing made
// under one trust setting is ever offered to a post under another.
struct HandleKey {
  Transport transport;
  std::string host;
  int32_t port;
  std::string ca_file;

  bool operator==(const HandleKey&) const = default;
};

// Idle handles of this thread, the most recently used first. Objects live in
// one apartment, so handles never cross threads and need no lock.
class HandleCache {
 public:
  // A cached handle for `key`, removed from the cache while in use, or a
  // new one; null only when libcurl cannot allocate one.
  EasyHandle Take(const HandleKey& key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first == key) {
        EasyHandle handle = std::move(it->second);
        entries_.erase(it);
        return handle;
      }
    }
    return EasyHandle(curl_easy_init());
  }

  void Return(HandleKey key, EasyHandle handle) {
    entries_.emplace_front(std::move(key), std::move(handle));
    while (entries_.size() > kCachedHandles) entries_.pop_back();
  }

  void Clear() { entries_.clear(); }

 private:
  std::list<std::pair<HandleKey, EasyHandle>> entries_;
};

HandleCache& ThreadHandles() {
  thread_local HandleCache cache;
  return cache;
}

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The bundle SSL_CERT_FILE names, read at every post so that a change takes
// effect at once; "" means the system's trust store.
std::string TrustedBundle() {
  const char* file = getenv("SSL_CERT_FILE");
  return file ? std::string(file) : std::string();
}

// One post's response as it arrives.
struct Reply {
  size_t limit = 0;
  std::string body;
  bool too_large = false;
  bool out_of_memory = false;
  // Whether the head of the latest response ended with its blank line.
  // libcurl takes a connection closed inside the head for the end of a
  // reply with no body, which it is not.
  bool head_complete = false;
};

size_t OnHeader(char* data, size_t size, size_t count, void* context) {
  Reply& reply = *static_cast<Reply*>(context);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    reply.head_complete = false;
  } else if (line == "\r\n" || line == "\n") {
    reply.head_complete = true;
  }
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* context) {
  Reply& reply = *static_cast<Reply*>(context);
  const size_t length = size * count;
  if (length > reply.limit - reply.body.size()) {
    reply.too_large = true;
    return 0;  // anything but `length` makes libcurl abort the transfer
  }
  try {
    reply.body.append(data, length);
  } catch (const std::bad_alloc&) {
    reply.out_of_memory = true;
    return 0;
  }
  return length;
}

class CurlHttpPost final : public HttpPost {
 public:
  Text Post(Text& host, int32_t& port, Text& path, Text body, Transport transport) override {
    CheckRequestTarget(host, port, path);
    InitCurlOnce();
    const HttpPostLimits limits = CurrentHttpPostLimits();

    // CheckRequestTarget let only ASCII through, so the conversion is exact.
    HandleKey key{transport, ToUtf8(host), port, TrustedBundle()};
    EasyHandle handle = ThreadHandles().Take(key);
    if (!handle) {
      throw HttpPostError(HttpFailure::kCannotConnect, host, port, "out of memory");
    }
    CURL* curl = handle.get();

    const std::string url = std::string(transport == Transport::kTls ? "https://" : "http://") +
                            key.host + ":" + std::to_string(port) + ToUtf8(path);
    const std::string utf8_body = ToUtf8(body);
    HeaderList headers(curl_slist_append(
        nullptr, "Content-Type: application/x-www-form-urlencoded; charset=UTF-8"));
    // A server that never answers "100 Continue" would otherwise cost a
    // second's wait before every larger body.
    if (headers) headers.reset(curl_slist_append(headers.release(), "Expect:"));
    if (!headers) throw HttpPostError(HttpFailure::kCannotConnect, host, port, "out of memory");
    Reply reply;
    reply.limit = limits.max_response_bytes;
    char error[CURL_ERROR_SIZE] = "";

    // A reused handle still carries the last post's options; every option
    // is set again from scratch, the security ones included.
    curl_easy_reset(curl);
    const bool configured =
        Set(curl, CURLOPT_ERRORBUFFER, error) && Set(curl, CURLOPT_URL, url.c_str()) &&
        Set(curl, CURLOPT_PROTOCOLS_STR, "http,https") &&
        // The path was checked to be printable ASCII; it goes out exactly as
        // given, dot segments included.
        Set(curl, CURLOPT_PATH_AS_IS, 1L) && Set(curl, CURLOPT_FOLLOWLOCATION, 0L) &&
        Set(curl, CURLOPT_NOSIGNAL, 1L) &&
        Set(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) &&
        Set(curl, CURLOPT_POST, 1L) && Set(curl, CURLOPT_POSTFIELDS, utf8_body.data()) &&
        Set(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(utf8_body.size())) &&
        Set(curl, CURLOPT_HTTPHEADER, headers.get()) &&
        Set(curl, CURLOPT_USERAGENT, "qnagent/1.0") &&
        // No Accept-Encoding: login pages are small, compressing them costs
        // more time than the wire saves, and the WinHTTP build asks for none.
        Set(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count())) &&
        Set(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count())) &&
        Set(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_response_bytes)) &&
        Set(curl, CURLOPT_WRITEFUNCTION, OnBody) && Set(curl, CURLOPT_WRITEDATA, &reply) &&
        Set(curl, CURLOPT_HEADERFUNCTION, OnHeader) && Set(curl, CURLOPT_HEADERDATA, &reply) &&
        Set(curl, CURLOPT_MAXCONNECTS, 1L) && Set(curl, CURLOPT_SSL_VERIFYPEER, 1L) &&
        Set(curl, CURLOPT_SSL_VERIFYHOST, 2L) &&
        Set(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) &&
        SetTrust(curl, key.ca_file);
    if (!configured) {
      throw HttpPostError(HttpFailure::kCannotConnect, host, port,
                          std::string("cannot set up the transfer: ") + error);
    }

    const CURLcode code = curl_easy_perform(curl);
    Failure failure;
    const char* content_type = nullptr;
    if (code != CURLE_OK) {
      failure = Diagnose(code, curl, error, reply, limits);
    } else if (!reply.head_complete) {
      failure = {HttpFailure::kProtocol, "the connection closed inside the reply's head"};
    } else {
      curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type);
    }
    const std::string charset = CharsetOf(content_type ? content_type : "");
    // Only the handle's own pointers into this call's buffers are dropped;
    // its connection stays for the next post to the same server.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
    ThreadHandles().Return(std::move(key), std::move(handle));

    if (!failure.cause.empty()) throw HttpPostError(failure.kind, host, port, failure.cause);
    Text text;
    if (!DecodeCharset(reply.body, charset, text)) {
      throw HttpPostError(HttpFailure::kCharset, host, port,
                          "the reply's charset \"" + charset + "\" is not known");
    }
    return text;
  }

 private:
  struct Failure {
    HttpFailure kind = HttpFailure::kProtocol;
    std::string cause;
  };

  template <class Value>
  static bool Set(CURL* curl, CURLoption option, Value value) {
    return curl_easy_setopt(curl, option, value) == CURLE_OK;
  }

  // With SSL_CERT_FILE set, that bundle alone is trusted: the system's
  // certificate folder is switched off as well, so "trust only this" means it.
  static bool SetTrust(CURL* curl, const std::string& ca_file) {
    if (ca_file.empty()) return true;
    return Set(curl, CURLOPT_CAINFO, ca_file.c_str()) &&
           Set(curl, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }

  static Failure Diagnose(CURLcode code, CURL* curl, const char* error, const Reply& reply,
                          const HttpPostLimits& limits) {
    const std::string detail = *error ? std::string(error) : curl_easy_strerror(code);
    switch (code) {
      case CURLE_COULDNT_RESOLVE_HOST:
        return {HttpFailure::kCannotConnect, "host name not found"};
      case CURLE_COULDNT_CONNECT: {
        long os_error = 0;
        curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_error);
        if (os_error == ECONNREFUSED) return {HttpFailure::kCannotConnect, "connection refused"};
        if (os_error == EHOSTUNREACH || os_error == ENETUNREACH) {
          return {HttpFailure::kCannotConnect, "host unreachable"};
        }
        return {HttpFailure::kCannotConnect, "cannot connect (" + detail + ")"};
      }
      case CURLE_OPERATION_TIMEDOUT: {
        // The pre-transfer time stays 0 until the connection and its TLS
        // handshake stand, which tells a silent server from a slow reply.
        curl_off_t ready = 0;
        curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &ready);
        if (ready == 0) {
          return {HttpFailure::kTimedOut,
                  "no connection within " +
                      DescribeSeconds(std::min(limits.connect_timeout, limits.total_timeout))};
        }
        return {HttpFailure::kTimedOut,
                "no complete reply within " + DescribeSeconds(limits.total_timeout)};
      }
      case CURLE_PEER_FAILED_VERIFICATION:
        return {HttpFailure::kTlsRejected, "the server's certificate was refused (" + detail + ")"};
      case CURLE_SSL_CACERT_BADFILE:
        return {HttpFailure::kTlsRejected,
                "the trusted certificates cannot be loaded (" + detail + ")"};
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_SSL_ENGINE_NOTFOUND:
      case CURLE_SSL_ENGINE_SETFAILED:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_USE_SSL_FAILED:
      case CURLE_SSL_ENGINE_INITFAILED:
      case CURLE_SSL_CRL_BADFILE:
      case CURLE_SSL_ISSUER_ERROR:
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      case CURLE_SSL_INVALIDCERTSTATUS:
      case CURLE_SSL_SHUTDOWN_FAILED:
      case CURLE_SSL_CLIENTCERT:
        return {HttpFailure::kTlsRejected, "TLS handshake failed (" + detail + ")"};
      case CURLE_WRITE_ERROR:
      case CURLE_FILESIZE_EXCEEDED:
        if (reply.out_of_memory) return {HttpFailure::kTooLarge, "out of memory for the reply"};
        return {HttpFailure::kTooLarge,
                "the reply is larger than " + DescribeBytes(limits.max_response_bytes)};
      case CURLE_GOT_NOTHING:
        return {HttpFailure::kProtocol, "the server closed the connection without replying"};
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
        return {HttpFailure::kProtocol, "the connection broke (" + detail + ")"};
      case CURLE_PARTIAL_FILE:
        return {HttpFailure::kProtocol, "the reply ended early (" + detail + ")"};
      case CURLE_UNSUPPORTED_PROTOCOL:
      case CURLE_WEIRD_SERVER_REPLY:
        return {HttpFailure::kProtocol, "the reply is not HTTP (" + detail + ")"};
      case CURLE_BAD_CONTENT_ENCODING:
        return {HttpFailure::kProtocol, "the reply's content encoding is broken (" + detail + ")"};
      case CURLE_URL_MALFORMAT:
        return {HttpFailure::kBadTarget, "the address was refused (" + detail + ")"};
      default:
        return {HttpFailure::kProtocol, "transfer failed (" + detail + ")"};
    }
  }
};

}  // namespace

std::shared_ptr<HttpPost> NewHttpPost() { return std::make_shared<CurlHttpPost>(); }

void CloseIdleHttpConnections() { ThreadHandles().Clear(); }

}  // namespace qnagent::outside
