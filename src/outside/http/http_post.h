#ifndef QNAGENT_OUTSIDE_HTTP_HTTP_POST_H_
#define QNAGENT_OUTSIDE_HTTP_HTTP_POST_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "qnagent/text.h"

namespace qnagent::outside {

// Whether a post travels in the clear or over TLS. The caller derives it from
// the URL's scheme, so an https address is never sent in the clear whatever
// its port.
enum class Transport { kPlain, kTls };

// A response body as it arrived: its bytes and charset where ASCII markup
// can be found in them undecoded (AsciiBytesOf(charset) is not kUnknown),
// and otherwise its text, decoded as Post decodes it.
struct ReceivedBody {
  bool decoded = true;
  Text text;            // when decoded
  std::string bytes;    // when not
  std::string charset;  // when not
};

// The HTTP post component: one form post per call.
class HttpPost {
 public:
  static constexpr char16_t kClassId[] = u"{6F1D2A40-3B7C-4E55-9A1E-0C2B7D4E8A11}";

  virtual ~HttpPost() = default;

  // POSTs `body` (sent as UTF-8, Content-Type
  // "application/x-www-form-urlencoded; charset=UTF-8") to host:port with
  // `path` as the request target and returns the response body decoded by
  // its charset, for every HTTP status; redirects are not followed. TLS
  // always verifies the peer against the trust store (or the bundle named by
  // SSL_CERT_FILE). Raises AutomationError naming host, port and cause for a
  // host or path that could alter the request, and for any transport failure.
  virtual Text Post(const Text& host, int32_t port, const Text& path, Text body,
                    Transport transport) = 0;

  // The same post, for a caller that reads only parts of a large page: a
  // body whose bytes can be searched is handed back undecoded, so the page
  // is neither decoded whole nor held twice. Raises as Post raises.
  virtual ReceivedBody PostKeepingBytes(const Text& host, int32_t port, const Text& path, Text body,
                                        Transport transport) {
    ReceivedBody received;
    received.text = Post(host, port, path, std::move(body), transport);
    return received;
  }
};

// The platform's implementation (libcurl or WinHTTP).
std::shared_ptr<HttpPost> NewHttpPost();

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_HTTP_HTTP_POST_H_
