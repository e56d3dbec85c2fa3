// Content-Type charset parameters and the decoding of reply bytes.
#include "outside/text/charset_decoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qnagent::outside {
namespace {

// Checks the two steps that turn reply bytes into text: CharsetOf takes a lower-cased charset name
// from a Content-Type value, and DecodeCharset converts bytes in that charset to UTF-16. Malformed
// bytes do not make a decoding fail: they become U+FFFD and the rest is still read. A false result
// is kept for charset names that are refused.
TEST(CharsetOfTest, FindsTheCharsetParameterAndOnlyIt) {
  struct Case {
    std::string content_type;
    std::string charset;
  };
  // The first segment is the media type, so a bare "charset=gbk" yields nothing. A semicolon
  // inside quotes does not separate parameters, and the first charset wins. A backslash does not
  // escape a quote: "a\"b" ends at the second quote and leaves a\.
  const std::vector<Case> cases = {
      {"text/html; charset=GBK", "gbk"},
      {"text/html;charset=\"UTF-8\"", "utf-8"},
      {"text/plain; Charset = gb2312 ", "gb2312"},
      {"text/plain;\tcharset=GB18030;format=flowed", "gb18030"},
      {"text/html; name=\"a;charset=big5\"; charset=shift_jis", "shift_jis"},
      {"text/html; xcharset=big5", ""},
      {"text/html; charset=utf-8; charset=gbk", "utf-8"},
      {"text/html; charset=\"unterminated", "unterminated"},
      {"text/html; charset=\"a\\\"b\"", "a\\"},
      {"text/html; charset=", ""},
      {"text/html; ;; charset=latin1", "latin1"},
      {"text/html; flag; charset=koi8-r", "koi8-r"},
      {"text/html", ""},
      {"", ""},
      {"charset=gbk", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CharsetOf(c.content_type), c.charset) << c.content_type;
  }
}

TEST(DecodeCharsetTest, DecodesKnownCharsetsAndReplacesBadBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string charset;
    Text expected;
  };
  // A replacement must not swallow good input after it: in B5 20 only B5 is bad, so the space
  // survives. Rows with embedded zero bytes pass an explicit length, since a plain literal would
  // stop at the first zero.
  const std::vector<Case> cases = {
      {"no charset is UTF-8", "\xe7\x99\xbb\xe5\xbd\x95 ok", "", u"登录 ok"},
      {"UTF-8 by name", "caf\xc3\xa9", "UTF-8", u"café"},
      {"bad UTF-8",
       "a\xff"
       "b",
       "utf-8", u"a\uFFFDb"},
      {"a byte-order mark stays", "\xef\xbb\xbfOK", "utf-8", u"\uFEFFOK"},
      {"GBK", "\xb5\xc7\xc2\xbc\xb3\xc9\xb9\xa6", "gbk", u"登录成功"},
      {"GB2312", "\xb5\xc7\xc2\xbc", "gb2312", u"登录"},
      // A character GB2312 lacks, as pages labelled GB2312 often carry.
      {"GBK under a GB2312 label", "\x81\x40", "gb2312", u"\u4e02"},
      {"GB18030 four-byte sequences", "\x94\x39\xfc\x36\x81\x30\x86\x38", "gb18030",
       u"\U0001F600\u00C0"},
      {"GBK invalid lead byte",
       "a\xff"
       "b",
       "gbk", u"a\uFFFDb"},
      {"GBK invalid trail byte", "\xb5\x20z", "gbk", u"\uFFFD z"},
      {"GBK cut at the end", "ok\xb5", "gbk", u"ok\uFFFD"},
      {"GB18030 cut inside four bytes", "\x94\x39\xfc", "gb18030", u"\uFFFD"},
      {"Latin-1", "caf\xe9", "iso-8859-1", u"café"},
      {"Big5", "\xbf\xf9\xbb\x7e", "big5", u"錯誤"},
      {"UTF-16 with its mark", std::string("\xff\xfeO\0K\0", 6), "utf-16", u"OK"},
      {"UTF-16 odd length", std::string("O\0K", 3), "utf-16le", u"O\uFFFD"},
      {"UTF-16 lone surrogate", std::string("\x00\xd8\x61\x00", 4), "utf-16le", u"\uFFFDa"},
      {"UTF-16 surrogate pair", std::string("\x3d\xd8\x00\xde", 4), "utf-16le", u"\U0001F600"},
      {"UTF-16 lone low surrogate before a pair", std::string("\x00\xdc\x3d\xd8\x00\xde", 6),
       "utf-16le", u"\uFFFD\U0001F600"},
      {"UTF-16 lone high surrogate before a pair", std::string("\x00\xd8\x3d\xd8\x00\xde", 6),
       "utf-16le", u"\uFFFD\U0001F600"},
      {"UTF-32 unit past Unicode", std::string("\x00\x00\x11\x00\x61\0\0\0", 8), "utf-32le",
       u"\uFFFDa"},
      {"empty body", "", "gbk", u""},
  };
  for (const Case& c : cases) {
    Text text;
    ASSERT_TRUE(DecodeCharset(c.bytes, c.charset, text)) << c.name;
    EXPECT_EQ(text, c.expected) << c.name;
  }
}

TEST(DecodeCharsetTest, LongBodiesDecodeWhole) {
  std::string bytes;
  Text expected;
  // The pattern is three bytes long, 60001 bytes in all with the bad one, so a decoder working in
  // power-of-two blocks meets two-byte characters split across a boundary.
  for (int i = 0; i < 20000; ++i) {
    bytes += "\xb5\xc7x";
    expected += u"登x";
  }
  bytes += "\xff";
  expected += u'\uFFFD';
  Text text;
  ASSERT_TRUE(DecodeCharset(bytes, "gbk", text));
  EXPECT_EQ(text, expected);
}

TEST(DecodeCharsetTest, RefusesCharsetsItCannotRead) {
  // The suffixes are iconv options that would change how bad bytes are handled. Names are not
  // trimmed here, so "utf-8 " fails; CharsetOf has already removed such blanks. The body is plain
  // ASCII, so only the name can cause the refusal.
  for (const char* charset : {"x-no-such-charset", "gbk//IGNORE", "gbk//TRANSLIT", "utf-8 ",
                              "../../etc/passwd", "gb\n2312"}) {
    Text text;
    EXPECT_FALSE(DecodeCharset("abc", charset, text)) << charset;
  }
}

}  // namespace
}  // namespace qnagent::outside
