// The local code page where there is no ANSI code page: UTF-8.
#include "outside/text/text_encoding.h"

namespace qnagent::outside {

bool LocalCodePageIsUtf8() { return true; }

bool DecodeLocalCodePage(std::string_view bytes, Text& text) {
  text = FromUtf8(bytes);
  return IsUtf8(bytes);
}

bool EncodeLocalCodePage(TextView text, std::string& bytes) {
  if (HasUnpairedSurrogate(text)) return false;
  bytes = ToUtf8(text);
  return true;
}

}  // namespace qnagent::outside
