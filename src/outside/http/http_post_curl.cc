// The HTTP post component over libcurl. TLS always checks the server's
// certificate and its name; the only choice left to the environment is
// which authorities to trust (SSL_CERT_FILE), and nothing here turns the
// checks off.
#include <curl/curl.h>
#include <errno.h>
#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "automation/utf8_decoder.h"
#include "automation/wipe.h"
#include "outside/common/large_buffer.h"
#include "outside/http/connection_cache.h"
#include "outside/http/http_post.h"
#include "outside/http/http_post_errors.h"
#include "outside/http/http_post_limits.h"
#include "outside/http/http_post_trace.h"
#include "outside/http/http_proxy.h"
#include "outside/http/http_request_target.h"
#include "outside/http/tls_bundle_fallback.h"
#include "outside/http/tls_trust_store.h"
#include "outside/text/charset_decoding.h"

namespace qnagent::outside {
namespace {

// libcurl builds a request's head in a buffer it caps at 1 MiB, and puts a
// body under 64 KiB into that same buffer; whatever does not fit fails as
// "Out of memory". Beside the target the head holds a few hundred bytes
// (the Host line with a name of up to 253 bytes, the fixed lines,
// Content-Length), and through a proxy the target is the whole address. An
// address up to this size fits with any body. (Measured with libcurl 7.88:
// beside a 60000-byte body, a target of 988409 bytes went and one more
// failed.)
constexpr size_t kCurlMaxUrlBytes = (1u << 20) - (65u << 10);

struct EasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

// What an easy handle keeps between posts: its open connection and its TLS
// session ids. A handle serves only posts with the same key.
struct HandleKey {
  Transport transport;
  std::string host;
  int32_t port;
  std::string ca_file;
  std::string proxy;

  bool operator==(const HandleKey&) const = default;
};

// The idle handles of this thread.
using HandleCache = ConnectionCache<HandleKey, EasyHandle, 4>;

HandleCache& ThreadHandles() {
  thread_local HandleCache cache;
  return cache;
}

// The same two header lines go with every post; libcurl only reads the
// list, so one made on first use serves every thread for the process's life
// (a list that could not be made is tried again at the next post).
const curl_slist* RequestHeaders() {
  static std::mutex mutex;
  static curl_slist* headers = nullptr;
  const std::lock_guard<std::mutex> lock(mutex);
  if (headers == nullptr) {
    HeaderList list(curl_slist_append(
        nullptr, "Content-Type: application/x-www-form-urlencoded; charset=UTF-8"));
    // A server that never answers "100 Continue" would otherwise cost a
    // second's wait before every larger body.
    if (list) list.reset(curl_slist_append(list.release(), "Expect:"));
    headers = list.release();
  }
  return headers;
}

// libcurl's memory, zeroed before it goes back to the allocator: the
// library copies a small form body into the buffer of the request's head,
// and a form may hold a password. Growing copies into a new block, so the
// old one is wiped too.
void CurlFree(void* block) {
  if (block != nullptr) automation::WipeBytes(block, malloc_usable_size(block));
  free(block);
}

void* CurlMalloc(size_t size) { return malloc(size); }

void* CurlCalloc(size_t count, size_t size) { return calloc(count, size); }

void* CurlRealloc(void* block, size_t size) {
  if (block == nullptr) return malloc(size);
  void* grown = malloc(size == 0 ? 1 : size);
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, block, std::min(size, malloc_usable_size(block)));
  CurlFree(block);
  return grown;
}

char* CurlStrdup(const char* text) {
  const size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

// When the host process started libcurl first, its own functions stay.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init_mem(CURL_GLOBAL_DEFAULT, CurlMalloc, CurlFree, CurlRealloc, CurlStrdup,
                         CurlCalloc);
  });
}

// Puts the system's bundle behind its folder in each new TLS context.
CURLcode OnSslContext(CURL*, void* ssl_ctx, void* bundle) {
  return TrustBundleBehindFolder(ssl_ctx, static_cast<const char*>(bundle)) ? CURLE_OK
                                                                            : CURLE_SSL_CERTPROBLEM;
}

// One post's response as it arrives. A UTF-8 body is decoded piece by
// piece, so a large page is never held as bytes and as text at once; a body
// in any other charset, or one the caller wants undecoded, is kept whole.
struct Reply {
  CURL* curl = nullptr;
  size_t limit = 0;
  size_t received = 0;
  bool keep_bytes = false;     // the caller searches the bytes itself
  bool charset_known = false;  // set by the first piece of the body
  std::string charset;
  automation::Utf8Decoder utf8;
  std::string body;  // when the charset is not UTF-8, or keep_bytes
  bool too_large = false;
  bool out_of_memory = false;
  // Whether the head of the latest response ended with its blank line.
  // libcurl takes a connection closed inside the head for the end of a
  // reply with no body, which it is not.
  bool head_complete = false;
  // The bytes of the response heads so far, against their cap.
  size_t head_limit = 0;
  size_t head_bytes = 0;
  bool head_too_large = false;
};

size_t OnHeader(char* data, size_t size, size_t count, void* context) {
  Reply& reply = *static_cast<Reply*>(context);
  const std::string_view line(data, size * count);
  if (line.size() > reply.head_limit - std::min(reply.head_bytes, reply.head_limit)) {
    reply.head_too_large = true;
    return 0;  // anything but the line's length makes libcurl abort the transfer
  }
  reply.head_bytes += line.size();
  if (line.starts_with("HTTP/")) {
    reply.head_complete = false;
  } else if (line == "\r\n" || line == "\n") {
    reply.head_complete = true;
  }
  return size * count;
}

bool DecodesAsItArrives(const Reply& reply) {
  return !reply.keep_bytes && IsUtf8Charset(reply.charset);
}

size_t OnBody(char* data, size_t size, size_t count, void* context) {
  Reply& reply = *static_cast<Reply*>(context);
  const size_t length = size * count;
  if (length > reply.limit - reply.received) {
    reply.too_large = true;
    return 0;  // anything but `length` makes libcurl abort the transfer
  }
  reply.received += length;
  try {
    if (!reply.charset_known) {
      // The head has arrived whole before the first piece of the body.
      const char* content_type = nullptr;
      curl_easy_getinfo(reply.curl, CURLINFO_CONTENT_TYPE, &content_type);
      reply.charset = CharsetOf(content_type ? content_type : "");
      reply.charset_known = true;
      curl_off_t announced = -1;
      curl_easy_getinfo(reply.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      if (announced > 0) {
        // The body or its text (one unit per byte at most) grows once, not
        // by doubling: a doubled 16 MiB page would pass through 32 MiB.
        const size_t room = std::min(static_cast<size_t>(announced), reply.limit);
        if (DecodesAsItArrives(reply)) {
          reply.utf8.Reserve(room);
        } else {
          ReserveLarge(reply.body, room);
        }
      }
    }
    if (DecodesAsItArrives(reply)) {
      reply.utf8.Append(std::string_view(data, length));
    } else {
      reply.body.append(data, length);
    }
  } catch (const std::bad_alloc&) {
    reply.out_of_memory = true;
    return 0;
  }
  return length;
}

class CurlHttpPost final : public HttpPost {
 public:
  Text Post(const Text& host, int32_t port, const Text& path, Text body,
            Transport transport) override {
    return std::move(Transfer(host, port, path, std::move(body), transport, false).text);
  }

  ReceivedBody PostKeepingBytes(const Text& host, int32_t port, const Text& path, Text body,
                                Transport transport) override {
    return Transfer(host, port, path, std::move(body), transport, true);
  }

 private:
  // The post itself; with `keep_bytes`, a body whose charset lets its bytes
  // be searched comes back undecoded.
  static ReceivedBody Transfer(const Text& host, int32_t port, const Text& path, Text body,
                               Transport transport, bool keep_bytes) {
    PostTrace trace(transport);
    // The form may hold a password: neither spelling of it outlives the post.
    std::string utf8_body;
    const automation::WipedOnExit wiped(utf8_body, body);
    const WireTarget wire = PrepareRequestTarget(transport, host, port, path, kCurlMaxUrlBytes);
    InitCurlOnce();
    const HttpPostLimits limits = CurrentHttpPostLimits();

    const ChosenProxy proxy = ChooseProxy(transport, wire);
    if (!proxy.address.empty() && proxy.shown.empty()) {
      // libcurl would refuse it too, and name it whole in its message.
      throw HttpPostError(HttpFailure::kCannotConnect, host, port,
                          "the proxy the environment names cannot be parsed as an address (it "
                          "is not shown, as it may hold a password)");
    }
    HandleKey key{transport, wire.host, port, TrustedBundle(), proxy.address};
    utf8_body = ToUtf8(body);
    automation::WipeText(body);
    Reply reply;
    reply.keep_bytes = keep_bytes;
    reply.limit = limits.max_response_bytes;
    reply.head_limit = limits.max_head_bytes;
    char error[CURL_ERROR_SIZE] = "";

    EasyHandle handle = ThreadHandles().Take(key);
    if (!handle) handle = NewHandle(key, host, port);
    CURL* curl = handle.get();
    reply.curl = curl;
    // A reused handle holds its fixed options and the last post's own ones;
    // each of the latter is set again here, so nothing of an earlier post
    // carries over. An option that fails leaves the handle to be dropped.
    const bool configured =
        Set(curl, CURLOPT_ERRORBUFFER, error) && Set(curl, CURLOPT_URL, wire.url.c_str()) &&
        Set(curl, CURLOPT_POSTFIELDS, utf8_body.data()) &&
        Set(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(utf8_body.size())) &&
        Set(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count())) &&
        Set(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count())) &&
        Set(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_response_bytes)) &&
        Set(curl, CURLOPT_WRITEDATA, &reply) && Set(curl, CURLOPT_HEADERDATA, &reply);
    if (!configured) {
      throw HttpPostError(HttpFailure::kCannotConnect, host, port,
                          std::string("cannot set up the transfer: ") + error);
    }

    const CURLcode code = curl_easy_perform(curl);
    Failure failure;
    const char* content_type = nullptr;
    long status = 0;
    curl_off_t received = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &received);
    if (code != CURLE_OK) {
      failure = Diagnose(code, curl, error, reply, limits, proxy.shown);
    } else if (!reply.head_complete) {
      failure = {HttpFailure::kProtocol, "the connection closed inside the reply's head"};
    } else {
      curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type);
    }
    const std::string charset =
        reply.charset_known ? reply.charset : CharsetOf(content_type ? content_type : "");
    // Only the handle's own pointers into this call's buffers are dropped;
    // its connection stays for the next post to the same server.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
    trace.record.host = wire.host;
    trace.record.port = port;
    trace.record.path = wire.path;
    trace.record.proxy = proxy.shown;
    trace.record.body = utf8_body;
    trace.record.status = status;
    trace.record.bytes_received = static_cast<size_t>(received);
    ThreadHandles().Return(std::move(key), std::move(handle));

    if (!failure.cause.empty()) {
      throw trace.Failed(HttpPostError(failure.kind, host, port, failure.cause));
    }
    ReceivedBody page;
    Text& text = page.text;
    if (keep_bytes && CanSearchUndecoded(charset)) {
      page.decoded = false;
      page.bytes = std::move(reply.body);
      page.charset = charset;
    } else if (!keep_bytes && IsUtf8Charset(charset)) {
      text = std::move(reply.utf8).Finish();
    } else if (!DecodeCharset(reply.body, charset, text)) {
      throw trace.Failed(
          HttpPostError(HttpFailure::kCharset, host, port, UnknownCharsetCause(charset)));
    }
    trace.Succeeded();
    return page;
  }

  struct Failure {
    HttpFailure kind = HttpFailure::kProtocol;
    std::string cause;
  };

  template <class Value>
  static bool Set(CURL* curl, CURLoption option, Value value) {
    return curl_easy_setopt(curl, option, value) == CURLE_OK;
  }

  // A new handle for posts under `key`, with every option that is the same
  // for all of them: these depend only on the key and on constants, and a
  // handle serves no post under another key, so they are set once. The
  // other options are set by every post (see Post). Together that leaves a
  // handle as curl_easy_reset and setting everything again would, without
  // paying for both at every post.
  static EasyHandle NewHandle(const HandleKey& key, const Text& host, int32_t port) {
    EasyHandle handle(curl_easy_init());
    const curl_slist* headers = RequestHeaders();
    if (!handle || !headers) {
      throw HttpPostError(HttpFailure::kCannotConnect, host, port, "out of memory");
    }
    CURL* curl = handle.get();
    char error[CURL_ERROR_SIZE] = "";
    const bool configured =
        Set(curl, CURLOPT_ERRORBUFFER, error) && Set(curl, CURLOPT_PROTOCOLS_STR, "http,https") &&
        // The path is ASCII as it goes on the wire; it goes out exactly so,
        // dot segments included.
        Set(curl, CURLOPT_PATH_AS_IS, 1L) && Set(curl, CURLOPT_FOLLOWLOCATION, 0L) &&
        Set(curl, CURLOPT_NOSIGNAL, 1L) &&
        Set(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) &&
        Set(curl, CURLOPT_POST, 1L) &&
        // The list lives as long as the process.
        Set(curl, CURLOPT_HTTPHEADER, headers) && Set(curl, CURLOPT_USERAGENT, "qnagent/1.0") &&
        // No Accept-Encoding: login pages are small, compressing them costs
        // more time than the wire saves, and the WinHTTP build asks for none.
        Set(curl, CURLOPT_WRITEFUNCTION, OnBody) && Set(curl, CURLOPT_HEADERFUNCTION, OnHeader) &&
        Set(curl, CURLOPT_MAXCONNECTS, 1L) && Set(curl, CURLOPT_SSL_VERIFYPEER, 1L) &&
        Set(curl, CURLOPT_SSL_VERIFYHOST, 2L) &&
        Set(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) &&
        SetTrust(curl, key.ca_file) &&
        // The proxy was chosen from the environment, so libcurl reads no
        // variable itself: the post goes exactly where errors and the trace
        // say it went.
        Set(curl, CURLOPT_PROXY, key.proxy.c_str()) && Set(curl, CURLOPT_NOPROXY, "") &&
        Set(curl, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    if (!configured) {
      throw HttpPostError(HttpFailure::kCannotConnect, host, port,
                          std::string("cannot set up the transfer: ") + error);
    }
    return handle;
  }

  // With SSL_CERT_FILE set, that bundle alone is trusted: the system's
  // certificate folder is switched off as well, so "trust only this" means it.
  // Without it, the system's folder with its bundle behind it, or else the
  // bundle alone.
  static bool SetTrust(CURL* curl, const std::string& ca_file) {
    if (!ca_file.empty()) {
      return Set(curl, CURLOPT_CAINFO, ca_file.c_str()) &&
             Set(curl, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    const SystemTrust& system = TheSystemTrust();
    if (!Set(curl, CURLOPT_CAINFO, system.bundle) || !Set(curl, CURLOPT_CAPATH, system.folder)) {
      return false;
    }
    if (system.bundle_behind_folder == nullptr) return true;
    return Set(curl, CURLOPT_SSL_CTX_FUNCTION, OnSslContext) &&
           Set(curl, CURLOPT_SSL_CTX_DATA, const_cast<char*>(system.bundle_behind_folder));
  }

  // A failure of the proxy itself, named as such: the server was never
  // reached, so its own errors would mislead.
  static std::optional<Failure> DiagnoseProxy(CURLcode code, CURL* curl, const std::string& proxy) {
    long connect_status = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connect_status);
    if (connect_status >= 300) {
      return Failure{HttpFailure::kCannotConnect, ProxyRefusedTunnelCause(proxy, connect_status)};
    }
    switch (code) {
      case CURLE_COULDNT_RESOLVE_PROXY:
        return Failure{HttpFailure::kCannotConnect,
                       ProxyFailedCause(proxy, "its host name was not found")};
      case CURLE_COULDNT_CONNECT: {
        long os_error = 0;
        curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_error);
        return Failure{HttpFailure::kCannotConnect,
                       ProxyFailedCause(proxy, os_error == ECONNREFUSED ? "connection refused"
                                                                        : "cannot connect to it")};
      }
      case CURLE_PROXY:
        return Failure{HttpFailure::kCannotConnect,
                       ProxyFailedCause(proxy, "its handshake failed")};
      default:
        return std::nullopt;
    }
  }

  static Failure Diagnose(CURLcode code, CURL* curl, const char* error, const Reply& reply,
                          const HttpPostLimits& limits, const std::string& proxy) {
    const std::string detail = *error ? std::string(error) : curl_easy_strerror(code);
    if (!proxy.empty()) {
      if (std::optional<Failure> failure = DiagnoseProxy(code, curl, proxy)) return *failure;
    }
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
        return {HttpFailure::kTimedOut, TimedOutCause(ready != 0, limits)};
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
        if (reply.head_too_large) {
          return {HttpFailure::kTooLarge,
                  "the reply's head is larger than " + DescribeBytes(limits.max_head_bytes)};
        }
        return {HttpFailure::kTooLarge, ReplyTooLargeCause(limits.max_response_bytes)};
      case CURLE_GOT_NOTHING:
        return {HttpFailure::kProtocol, "the server closed the connection without replying"};
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
        // libcurl reports a broken chunk framing as a receive error.
        if (detail.find("chunk") != std::string::npos) {
          return {HttpFailure::kProtocol, BrokenChunksCause(detail)};
        }
        return {HttpFailure::kProtocol, "the connection broke (" + detail + ")"};
      case CURLE_PARTIAL_FILE: {
        curl_off_t announced = -1;
        curl_off_t got = 0;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &got);
        if (announced >= 0) {
          return {HttpFailure::kProtocol,
                  EndedEarlyCause(static_cast<unsigned long long>(got),
                                  static_cast<unsigned long long>(announced))};
        }
        return {HttpFailure::kProtocol, "the reply ended early (" + detail + ")"};
      }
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
