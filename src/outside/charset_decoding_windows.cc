// Response charsets on Windows: the charset name is mapped to a Windows code
// page and decoded with MultiByteToWideChar.
#include <windows.h>

#include <array>
#include <string>

#include "outside/charset_decoding.h"

namespace qnagent::outside {
namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = LowerAscii(c);
  return lower;
}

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

// Whether the platform can decode `code_page` at all.
bool CodePageInstalled(UINT code_page) {
  CPINFO info;
  return GetCPInfo(code_page, &info) != 0;
}

}  // namespace

bool DecodeCharset(std::string_view bytes, std::string_view charset, Text& text) {
  const std::string name = Lower(charset);
  // UTF-8 is decoded by the same code on every platform, so a reply reads
  // identically everywhere, invalid bytes included.
  if (name.empty() || name == "utf-8" || name == "utf8") {
    text = FromUtf8(bytes);
    return true;
  }
  const UINT code_page = CodePageOf(name);
  if (code_page == 0 || !CodePageInstalled(code_page)) return false;
  if (!DecodeStrict(code_page, bytes, text)) text = DecodeReplacing(code_page, bytes);
  return true;
}

}  // namespace qnagent::outside
