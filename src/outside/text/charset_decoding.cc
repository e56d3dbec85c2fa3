// What every platform decodes the same way: UTF-8, so that a reply reads
// identically everywhere, invalid bytes included. Other charsets go to the
// platform's decoder.
#include "outside/text/charset_decoding.h"

#include "automation/ascii.h"

namespace qnagent::outside {

bool IsUtf8Charset(std::string_view charset) {
  return charset.empty() || automation::EqualsNoCase(charset, "utf-8") ||
         automation::EqualsNoCase(charset, "utf8");
}

bool DecodeCharset(std::string_view bytes, std::string_view charset, Text& text) {
  if (IsUtf8Charset(charset)) {
    text = FromUtf8(bytes);
    return true;
  }
  return DecodePlatformCharset(bytes, automation::LowerAscii(charset), text);
}

AsciiBytes AsciiBytesOf(std::string_view charset) {
  if (IsUtf8Charset(charset)) return AsciiBytes::kAlwaysThemselves;
  return PlatformAsciiBytes(automation::LowerAscii(charset));
}

bool CanSearchUndecoded(std::string_view charset) {
  switch (AsciiBytesOf(charset)) {
    case AsciiBytes::kAlwaysThemselves:
      return true;
    case AsciiBytes::kThemselvesAtCharacterStarts: {
      Text nothing;  // decoding nothing opens the decoder
      return DecodeCharset({}, charset, nothing);
    }
    case AsciiBytes::kUnknown:
      break;
  }
  return false;
}

}  // namespace qnagent::outside
