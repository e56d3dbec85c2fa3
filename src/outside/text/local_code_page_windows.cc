// The local code page on Windows: the ANSI code page (CP_ACP), the one the
// profile API uses for a file without a byte order mark.
#include <windows.h>

#include "outside/text/text_encoding.h"

namespace qnagent::outside {

bool LocalCodePageIsUtf8() { return GetACP() == CP_UTF8; }

namespace {

// MultiByteToWideChar over all of `bytes`; false when `flags` make it refuse.
bool Widen(std::string_view bytes, DWORD flags, Text& text) {
  const int size = static_cast<int>(bytes.size());
  const int length = MultiByteToWideChar(CP_ACP, flags, bytes.data(), size, nullptr, 0);
  if (length <= 0) return false;
  text.resize(static_cast<size_t>(length));
  MultiByteToWideChar(CP_ACP, flags, bytes.data(), size, reinterpret_cast<wchar_t*>(text.data()),
                      length);
  return true;
}

}  // namespace

bool DecodeLocalCodePage(std::string_view bytes, Text& text) {
  text.clear();
  if (bytes.empty()) return true;
  if (!Widen(bytes, MB_ERR_INVALID_CHARS, text)) {
    Widen(bytes, 0, text);
    return false;
  }
  // A code page may map two byte sequences to one character; such a file
  // could not be written back unchanged.
  std::string again;
  return EncodeLocalCodePage(text, again) && again == bytes;
}

bool EncodeLocalCodePage(TextView text, std::string& bytes) {
  bytes.clear();
  if (text.empty()) return true;
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  const int size = static_cast<int>(text.size());
  // WC_NO_BEST_FIT_CHARS: no look-alike in place of a missing character, so
  // a missing one shows as the default character being used.
  // (UTF-8 takes neither the flag nor the report.)
  const bool utf8 = GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL used_default = FALSE;
  const int length = WideCharToMultiByte(CP_ACP, flags, wide, size, nullptr, 0, nullptr,
                                         utf8 ? nullptr : &used_default);
  if (length <= 0 || used_default) return false;
  bytes.resize(static_cast<size_t>(length));
  WideCharToMultiByte(CP_ACP, flags, wide, size, bytes.data(), length, nullptr, nullptr);
  // A lone surrogate may still be encoded; it would not read back.
  Text back;
  if (!Widen(bytes, MB_ERR_INVALID_CHARS, back)) return false;
  return back == text;
}

}  // namespace qnagent::outside
