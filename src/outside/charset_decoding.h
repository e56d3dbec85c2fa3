#ifndef QNAGENT_OUTSIDE_CHARSET_DECODING_H_
#define QNAGENT_OUTSIDE_CHARSET_DECODING_H_

#include <string>
#include <string_view>

#include "qnagent/text.h"

namespace qnagent::outside {

// The charset parameter of a Content-Type header value, lower-cased and
// unquoted, or "" when there is none.
std::string CharsetOf(std::string_view content_type);

// Whether `charset` (as CharsetOf gives it) is read as UTF-8, which is
// decoded by the same code on every platform, even as the body arrives.
bool IsUtf8Charset(std::string_view charset);

// Decodes a response body by `charset` ("" means UTF-8). UTF-8, GBK,
// GB2312, GB18030 and the other charsets the platform knows are accepted;
// bytes that are invalid in the charset become U+FFFD. Returns false, and
// leaves `text` unspecified, for a charset the platform does not know.
bool DecodeCharset(std::string_view bytes, std::string_view charset, Text& text);

// The platform's part of DecodeCharset, for every charset but UTF-8:
// `name` is lower-cased. Defined once per platform backend.
bool DecodePlatformCharset(std::string_view bytes, const std::string& name, Text& text);

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_CHARSET_DECODING_H_
