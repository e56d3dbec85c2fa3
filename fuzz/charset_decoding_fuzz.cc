// Response charset decoding. Whatever the bytes and the charset name, decoding
// either refuses the charset or gives well-formed text; UTF-8 text and
// GB18030 text (which can carry every character) come back unchanged; a
// charset name is found wherever it stands in a Content-Type value.
// Input: one selector byte, then the body; a selector past the table takes
// the charset name from the body up to its first NUL.
#include <iconv.h>

#include <array>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "outside/text/charset_decoding.h"

namespace qnagent::fuzz {
namespace {

constexpr std::array<const char*, 14> kCharsets = {
    "",       "utf-8",    "UTF8", "gbk",       "gb2312",       "gb18030",           "iso-8859-1",
    "utf-16", "utf-16le", "big5", "shift_jis", "windows-1252", "x-no-such-charset", "utf-7"};

// Whether the text is well-formed UTF-16 (no unpaired surrogate).
bool WellFormed(const Text& text) { return FromUtf8(ToUtf8(text)) == text; }

// `text` in `charset` through iconv directly, or nothing when it cannot.
std::optional<std::string> Encode(const Text& text, const char* charset) {
  iconv_t converter = iconv_open(charset, "UTF-16LE");
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string in;
  for (const char16_t c : text) {
    in += static_cast<char>(c & 0xFF);
    in += static_cast<char>(c >> 8);
  }
  std::string out(in.size() * 4 + 16, '\0');
  char* in_ptr = in.data();
  size_t in_left = in.size();
  char* out_ptr = out.data();
  size_t out_left = out.size();
  const size_t result = iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left);
  iconv_close(converter);
  if (result == static_cast<size_t>(-1) || in_left != 0) return std::nullopt;
  out.resize(out.size() - out_left);
  return out;
}

void Check(std::string_view input) {
  if (input.empty()) return;
  const auto selector = static_cast<unsigned char>(input[0]);
  std::string_view body = input.substr(1);
  std::string charset;
  if (selector < kCharsets.size()) {
    charset = kCharsets[selector];
  } else {
    const size_t nul = body.find('\0');
    charset = std::string(body.substr(0, nul));
    body = nul == std::string_view::npos ? std::string_view() : body.substr(nul + 1);
  }

  Text decoded;
  if (outside::DecodeCharset(body, charset, decoded)) FUZZ_CHECK(WellFormed(decoded));

  // A charset name that is a plain token is found, lower-cased, in a header
  // built around it, quoted or not, among other parameters; any other header
  // is looked through without harm.
  const bool token = !charset.empty() && charset.find_first_of("\"; \t\\=") == std::string::npos;
  if (token) {
    std::string lower = charset;
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    FUZZ_CHECK(outside::CharsetOf("text/html; charset=" + charset) == lower);
    FUZZ_CHECK(outside::CharsetOf("text/html;q=\"a;b\"; Charset = \"" + charset + "\" ;x=y") ==
               lower);
  }
  (void)outside::CharsetOf(body);

  // Round trips of the body read as text.
  const Text text = FromUtf8(body);
  Text back;
  FUZZ_CHECK(outside::DecodeCharset(ToUtf8(text), "", back) && back == text);
  FUZZ_CHECK(outside::DecodeCharset(ToUtf8(text), "utf-8", back) && back == text);
  if (const std::optional<std::string> gb = Encode(text, "GB18030")) {
    FUZZ_CHECK(outside::DecodeCharset(*gb, "gb18030", back));
    FUZZ_CHECK(back == text);
  }
}

}  // namespace
}  // namespace qnagent::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qnagent::fuzz::Check(qnagent::fuzz::AsBytes(data, size));
  return 0;
}
