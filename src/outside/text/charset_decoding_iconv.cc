// Response charsets on POSIX systems other than UTF-8: decoded by iconv,
// byte by byte past anything it cannot read.
#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "outside/text/charset_decoding.h"
#include "outside/text/text_encoding.h"

namespace qnagent::outside {
namespace {

constexpr char16_t kReplacement = u'\uFFFD';

// A charset name comes from the server. Only the characters of registered
// charset names pass, so no name can carry iconv's "//" suffixes and turn
// the replacement of bad bytes into something else.
bool IsPlausibleName(std::string_view name) {
  if (name.empty() || name.size() > 40) return false;
  for (const char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                         c == '.' || c == ':' || c == '+' || c == '(' || c == ')';
    if (!allowed) return false;
  }
  return true;
}

// Pages labelled GB2312 or GBK routinely carry characters only GBK has, and
// GB18030 contains GBK, so all of these labels are read as GB18030.
constexpr std::array<std::string_view, 9> kGbLabels = {
    "gb2312", "gbk", "x-gbk", "cp936", "ms936", "windows-936", "csgb2312", "euc-cn", "gb_2312-80"};

bool IsGbLabel(const std::string& charset) {
  for (const std::string_view label : kGbLabels) {
    if (charset == label) return true;
  }
  return false;
}

std::string IconvName(const std::string& charset) {
  return IsGbLabel(charset) ? "GB18030" : charset;
}

// The size of the smallest unit a charset is written in: a bad unit is
// skipped whole, so that decoding stays in step with the units after it.
size_t UnitSize(std::string_view charset) {
  for (const std::string_view prefix : {"utf-32", "utf32", "ucs-4", "ucs4"}) {
    if (charset.starts_with(prefix)) return 4;
  }
  for (const std::string_view prefix : {"utf-16", "utf16", "ucs-2", "ucs2", "unicode"}) {
    if (charset.starts_with(prefix)) return 2;
  }
  return 1;
}

class Converter {
 public:
  Converter(const std::string& from, size_t unit)
      : handle_(iconv_open("UTF-16LE", from.c_str())), unit_(unit) {}
  ~Converter() {
    if (ok()) iconv_close(handle_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

  Text Decode(std::string_view bytes) {
    Text text;
    text.reserve(bytes.size());
    // iconv takes a non-const input pointer but does not write through it.
    char* in = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size();
    while (in_left > 0) {
      const Step step = Convert(&in, &in_left, text);
      if (step.done || step.error == E2BIG) continue;
      text += kReplacement;
      // EINVAL: the bytes end inside a character.
      if (step.error == EINVAL) break;
      const size_t skipped = std::min(unit_, in_left);
      in += skipped;
      in_left -= skipped;
      iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    }
    Convert(nullptr, nullptr, text);  // the closing sequence of a stateful charset
    return text;
  }

 private:
  struct Step {
    bool done;
    int error;
  };

  Step Convert(char** in, size_t* in_left, Text& text) {
    char* out = buffer_.data();
    size_t out_left = buffer_.size();
    const size_t result = iconv(handle_, in, in_left, &out, &out_left);
    const int error = result == static_cast<size_t>(-1) ? errno : 0;
    for (const char* p = buffer_.data(); p + 1 < out; p += 2) {
      text += static_cast<char16_t>(static_cast<unsigned char>(p[0]) |
                                    static_cast<unsigned char>(p[1]) << 8);
    }
    return {error == 0, error};
  }

  iconv_t handle_;
  size_t unit_;
  std::array<char, 8192> buffer_;
};

// A charset whose decoder lets a lone surrogate through must still give
// well-formed text.
void ReplaceUnpairedSurrogates(Text& text) {
  for (size_t i = FindUnpairedSurrogate(text); i != Text::npos;
       i = FindUnpairedSurrogate(text, i + 1)) {
    text[i] = kReplacement;
  }
}

}  // namespace

// iconv's GB18030 reads a byte below 0x80 that starts a character as that
// ASCII character, and never takes one of StartsEveryCharacter's bytes into
// a character begun before it: a broken sequence costs its first byte only.
AsciiBytes PlatformAsciiBytes(const std::string& name) {
  return IsGbLabel(name) || name == "gb18030" ? AsciiBytes::kThemselvesAtCharacterStarts
                                              : AsciiBytes::kUnknown;
}

bool DecodePlatformCharset(std::string_view bytes, const std::string& name, Text& text) {
  if (!IsPlausibleName(name)) return false;
  Converter converter(IconvName(name), UnitSize(name));
  if (!converter.ok()) return false;
  text = converter.Decode(bytes);
  ReplaceUnpairedSurrogates(text);
  return true;
}

}  // namespace qnagent::outside
