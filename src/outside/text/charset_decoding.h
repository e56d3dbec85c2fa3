#ifndef QNAGENT_OUTSIDE_TEXT_CHARSET_DECODING_H_
#define QNAGENT_OUTSIDE_TEXT_CHARSET_DECODING_H_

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

// What a charset's bytes below 0x80 stand for, which decides whether ASCII
// markup can be found in a page's bytes without decoding the page.
enum class AsciiBytes {
  // Each is that ASCII character wherever it stands (UTF-8).
  kAlwaysThemselves,
  // Each is that ASCII character where a character starts; the bytes that
  // StartsEveryCharacter accepts always start one, and decoding from one of
  // them up to the end of an ASCII character gives the text that decoding
  // the whole page gives there (GB18030 and the GBK labels read as it).
  kThemselvesAtCharacterStarts,
  // Not known to be either (UTF-16, stateful charsets, the rest): the page
  // must be decoded first.
  kUnknown,
};

AsciiBytes AsciiBytesOf(std::string_view charset);

// Whether `byte` can only ever start a character in a charset of
// kThemselvesAtCharacterStarts: controls, blanks, quotes, "/" and ":" to "?",
// which no byte after the first of a GB18030 character can be.
constexpr bool StartsEveryCharacter(unsigned char byte) {
  return byte <= 0x2F || (byte >= 0x3A && byte <= 0x3F);
}

// Whether a body in `charset` may be kept undecoded for a search of its
// bytes: they show ASCII as it is (AsciiBytesOf is not kUnknown), and its
// decoder is there, so that a charset DecodeCharset refuses is refused as
// before, not later.
bool CanSearchUndecoded(std::string_view charset);

// The platform's part of AsciiBytesOf, for every charset but UTF-8: `name`
// is lower-cased. Defined once per platform backend, for what its decoder
// does.
AsciiBytes PlatformAsciiBytes(const std::string& name);

// The platform's part of DecodeCharset, for every charset but UTF-8:
// `name` is lower-cased. Defined once per platform backend.
bool DecodePlatformCharset(std::string_view bytes, const std::string& name, Text& text);

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_TEXT_CHARSET_DECODING_H_
