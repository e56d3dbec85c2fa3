// Response charsets on Windows: the charset name is mapped to a Windows code
// page and decoded with MultiByteToWideChar.
#include <windows.h>

#include <array>
#include <cstdint>
#include <string>

#include "outside/text/charset_decoding.h"

namespace qnagent::outside {
namespace {

struct CodePageName {
  const char* name;
  UINT code_page;
};

// The names servers send, lower-cased, and the code page of each. Several
// names for one code page are the aliases in common use.
constexpr std::array<CodePageName, 40> kCodePages = {{
    {"gbk", 936},           {"gb2312", 936},         {"x-gbk", 936},
    {"cp936", 936},         {"euc-cn", 936},         {"gb18030", 54936},
    {"big5", 950},          {"big5-hkscs", 950},     {"cp950", 950},
    {"shift_jis", 932},     {"shift-jis", 932},      {"sjis", 932},
    {"windows-31j", 932},   {"cp932", 932},          {"euc-jp", 20932},
    {"euc-kr", 949},        {"ks_c_5601-1987", 949}, {"cp949", 949},
    {"us-ascii", 20127},    {"ascii", 20127},        {"iso-8859-1", 28591},
    {"latin1", 28591},      {"iso-8859-2", 28592},   {"iso-8859-3", 28593},
    {"iso-8859-4", 28594},  {"iso-8859-5", 28595},   {"iso-8859-6", 28596},
    {"iso-8859-7", 28597},  {"iso-8859-8", 28598},   {"iso-8859-9", 28599},
    {"iso-8859-13", 28603}, {"iso-8859-15", 28605},  {"koi8-r", 20866},
    {"koi8-u", 21866},      {"tis-620", 874},        {"windows-874", 874},
    {"macintosh", 10000},   {"ibm437", 437},         {"cp437", 437},
    {"cp850", 850},
}};

// The code page named by `charset`, or 0 when it names none known here.
// "windows-NNNN" and "cpNNNN" name code page NNNN for the ANSI pages.
UINT CodePageOf(const std::string& charset) {
  for (const CodePageName& entry : kCodePages) {
    if (charset == entry.name) return entry.code_page;
  }
  for (const std::string_view prefix : {std::string_view("windows-"), std::string_view("cp")}) {
    if (charset.starts_with(prefix)) {
      const std::string digits = charset.substr(prefix.size());
      if (digits.size() == 4 && digits.find_first_not_of("0123456789") == std::string::npos) {
        const UINT page = static_cast<UINT>(std::stoul(digits));
        if (page >= 1250 && page <= 1258) return page;
      }
    }
  }
  return 0;
}

// Decodes `bytes` strictly; false when they are not valid in `code_page`.
bool DecodeStrict(UINT code_page, std::string_view bytes, Text& text) {
  if (bytes.empty()) {
    text.clear();
    return true;
  }
  const int length = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(),
                                         static_cast<int>(bytes.size()), nullptr, 0);
  if (length <= 0) return false;
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                      wide.data(), length);
  text.assign(reinterpret_cast<const char16_t*>(wide.data()), wide.size());
  return true;
}

// Decodes text holding invalid bytes one character at a time: the shortest
// run of up to four bytes that forms a character is taken, and a byte that
// starts none becomes U+FFFD. The platform's own substitute for a bad byte
// differs between code pages ("?", U+30FB), hence this.
Text DecodeReplacing(UINT code_page, std::string_view bytes) {
  Text text;
  text.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    bool decoded = false;
    for (size_t length = 1; length <= 4 && i + length <= bytes.size(); ++length) {
      Text piece;
      if (DecodeStrict(code_page, bytes.substr(i, length), piece)) {
        text += piece;
        i += length;
        decoded = true;
        break;
      }
    }
    if (!decoded) {
      text += u'\uFFFD';
      ++i;
    }
  }
  return text;
}

constexpr UINT kGb18030 = 54936;
constexpr UINT kGbk = 936;

bool InRange(unsigned char c, unsigned char low, unsigned char high) {
  return c >= low && c <= high;
}

// GB18030 on a system without its code page (Wine has none): its one- and
// two-byte sequences are GBK's and decode as code page 936; its four-byte
// sequences beyond the Basic Multilingual Plane follow a formula and decode
// exactly; the remaining four-byte sequences (characters of the plane that
// GBK lacks) need the standard's table and become U+FFFD, one per sequence.
Text DecodeGb18030WithoutCodePage(std::string_view bytes) {
  Text text;
  size_t run = 0;  // start of the bytes not yet decoded as GBK
  size_t i = 0;
  const auto flush = [&](size_t end) {
    const std::string_view piece = bytes.substr(run, end - run);
    Text decoded;
    if (!DecodeStrict(kGbk, piece, decoded)) decoded = DecodeReplacing(kGbk, piece);
    text += decoded;
  };
  while (i < bytes.size()) {
    const auto b1 = static_cast<unsigned char>(bytes[i]);
    if (!InRange(b1, 0x81, 0xFE) || i + 1 >= bytes.size()) {
      ++i;
      continue;
    }
    const auto b2 = static_cast<unsigned char>(bytes[i + 1]);
    if (!InRange(b2, 0x30, 0x39)) {
      i += 2;
      continue;
    }
    if (i + 3 >= bytes.size() || !InRange(static_cast<unsigned char>(bytes[i + 2]), 0x81, 0xFE) ||
        !InRange(static_cast<unsigned char>(bytes[i + 3]), 0x30, 0x39)) {
      ++i;
      continue;
    }
    flush(i);
    const auto b3 = static_cast<unsigned char>(bytes[i + 2]);
    const auto b4 = static_cast<unsigned char>(bytes[i + 3]);
    const uint32_t linear =
        (((b1 - 0x81u) * 10 + (b2 - 0x30u)) * 126 + (b3 - 0x81u)) * 10 + (b4 - 0x30u);
    // 0x90308130 is U+10000.
    constexpr uint32_t kSupplementaryStart = (0x90 - 0x81) * 10 * 126 * 10;
    const uint32_t code_point = 0x10000 + (linear - kSupplementaryStart);
    if (linear >= kSupplementaryStart && code_point <= 0x10FFFF) {
      text += static_cast<char16_t>(0xD800 + ((code_point - 0x10000) >> 10));
      text += static_cast<char16_t>(0xDC00 + ((code_point - 0x10000) & 0x3FF));
    } else {
      text += u'\uFFFD';
    }
    i += 4;
    run = i;
  }
  flush(bytes.size());
  return text;
}

}  // namespace

// How MultiByteToWideChar resumes after a broken double-byte sequence is
// not known well enough to search its pages' bytes.
AsciiBytes PlatformAsciiBytes(const std::string&) { return AsciiBytes::kUnknown; }

bool DecodePlatformCharset(std::string_view bytes, const std::string& name, Text& text) {
  const UINT code_page = CodePageOf(name);
  if (code_page == kGb18030 && !IsValidCodePage(kGb18030)) {
    text = DecodeGb18030WithoutCodePage(bytes);
    return true;
  }
  if (code_page == 0 || !IsValidCodePage(code_page)) return false;
  if (!DecodeStrict(code_page, bytes, text)) text = DecodeReplacing(code_page, bytes);
  return true;
}

}  // namespace qnagent::outside
