#include "web/reply_page.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "qnagent/automation_error.h"
#include "support/reply_page_reference.h"

namespace qnagent::web {
namespace {

// The five login fields, an empty name and one no byte search can find.
constexpr std::array<TextView, 8> kNames = {
    u"SAMLResponse", u"ssoToken", u"checkTime", u"cipherCode", u"iv", u"", u"IV", u"\u4e2d"};

struct PageCase {
  const char* what;
  std::string charset;
  std::string bytes;
};

std::optional<Text> ValueOf(ReplyPage& page, size_t i) {
  try {
    return page.InputValue(i);
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.number(), 5);
    EXPECT_EQ(e.description(), u"Invalid procedure call or argument");
    return std::nullopt;
  }
}

// Every name's value (or error) and the "Error report" test, as the page
// decoded whole and searched with the code before gives them.
void ExpectAsReference(const PageCase& c) {
  SCOPED_TRACE(c.what);
  const std::optional<Text> decoded = reference::DecodedReply(c.bytes, c.charset);
  ASSERT_TRUE(decoded) << c.charset;
  ReplyPage page(reference::Received(c.bytes, c.charset));
  EXPECT_EQ(page.ContainsExactly("Error report"),
            reference::ContainsExactly(*decoded, u"Error report"));
  page.FindInputValues(kNames);
  for (size_t i = 0; i < kNames.size(); ++i) {
    SCOPED_TRACE(ToUtf8(kNames[i]));
    EXPECT_EQ(ValueOf(page, i), reference::ValueOrError(*decoded, Text(kNames[i])));
  }
  EXPECT_EQ(page.WholeText(), *decoded);
}

const std::string kForm =
    "<input name=\"SAMLResponse\" value=\"PHNhbWw+\"><input name=\"ssoToken\" value=\"tok\">"
    "<input name=\"checkTime\" value=\"20261221\"><input name=\"cipherCode\" value=\"cc\">"
    "<input name=\"iv\" value=\"0011\">";

TEST(ReplyPageTest, ReadsUtf8PagesAsTheDecodedPage) {
  const PageCase cases[] = {
      {"plain form", "utf-8", kForm},
      {"no charset", "", kForm},
      {"odd letter case", "UTF-8",
       "<INPUT NaMe=\"SSOTOKEN\" vAlUe=\"Up\"><x \"Iv\" VALUE=\"v\" \"checktime\"VaLuE=\"t\">"},
      {"names inside other names", "utf-8",
       "\"xiv\" value=\"a\" \"ivx\" value=\"b\" iv\" value=\"c\" \"iv value=\"d\" \"iv\" "
       "value=\"e\" \"ssoTokenX\" value=\"f\""},
      {"one value for several names", "utf-8",
       "\"iv\" \"ssoToken\" \"cipherCode\" value=\"shared\" \"checkTime\" value=\"own\""},
      {"names in reverse order", "utf-8",
       "\"iv\" value=\"1\" \"cipherCode\" value=\"2\" \"checkTime\" value=\"3\" \"ssoToken\" "
       "value=\"4\" \"SAMLResponse\" value=\"5\""},
      {"no VALUE= after the name", "utf-8", "0123456\"iv\" x\""},
      {"no VALUE= after a name behind non-ASCII text", "utf-8",
       "\xe4\xb8\xad\xe6\x96\x87\xf0\x9f\x98\x80xy\"iv\" \"x"},
      {"a byte order mark, no VALUE=", "utf-8",
       "\xef\xbb\xbf"
       "0123\"iv\" ab\"cd"},
      {"no quote at or after position 7", "utf-8", "<\"iv\">"},
      {"no closing quote", "utf-8", "<input name=\"iv\" value=\"open"},
      {"VALUE=\" ends the page", "utf-8", "\"iv\" value=\""},
      {"value before the name only", "utf-8", "<input value=\"before\" name=\"iv\">"},
      {"non-ASCII around names and values", "utf-8",
       "\xe5\x80\xbc\"iv\"\xe6\x96\x87 value=\"\xe4\xb8\xad\xe6\x96\x87\" \xe4\xb8\xad"},
      {"broken UTF-8 at the edges of a value", "utf-8",
       "\"iv\" value=\"\xe4\xb8\" \"ssoToken\" value=\"\xb8\xe4\" \"checkTime\" "
       "value=\"\xff\xc3\""},
      {"broken UTF-8 before a name and its attribute", "utf-8",
       "\xe4\"iv\"\xe4value=\"x\" \xc3\"ssoToken\" \xf0\x9fVALUE=\"y\""},
      {"Error report with the fields", "utf-8", "Error report " + kForm},
      {"error report in other letter case", "utf-8", "error Report ERROR REPORT " + kForm},
      {"empty page", "utf-8", ""},
  };
  for (const PageCase& c : cases) ExpectAsReference(c);
}

// In GB18030 the bytes after the first of a character may be ASCII letters
// and digits: those must not be read as markup.
TEST(ReplyPageTest, ReadsGbPagesAsTheDecodedPage) {
  const PageCase cases[] = {
      {"GBK form with Chinese text", "gbk", "\xd6\xd0\xce\xc4" + kForm + "\xd6\xd0\xce\xc4"},
      {"a lead byte turns V into a character", "gbk", "\"iv\" \x81VALUE=\"fake\" value=\"real\""},
      {"a lead byte before every attribute", "gb2312",
       "\"iv\" \x81VALUE=\"a\" \xfevalue=\"b\" \xd6\xd0\x81VaLuE=\"c\""},
      {"a broken four-byte sequence gives its digit back", "gb18030",
       "\"iv\" \x81\x30VALUE=\"x\" value=\"y\""},
      {"a broken four-byte sequence leaves a lead before V", "gb18030",
       "\"iv\" \x81\x30\x81VALUE=\"x\" value=\"y\""},
      {"four-byte characters before the attribute", "gb18030",
       "\"iv\" \x81\x30\x81\x30\x95\x32\x82\x36VALUE=\"x\" value=\"y\""},
      {"a lead byte before the quoted name", "gbk", "\x81\"iv\" value=\"x\""},
      {"trail bytes that spell a name", "gbk", "\"\x81iv\" value=\"x\" \"iv\" value=\"y\""},
      {"no VALUE= after a name behind Chinese text", "gbk",
       "\xd6\xd0\xce\xc4\x81\x30\"iv\" abc\"d"},
      {"no VALUE= with a four-byte character at position 7", "gb18030",
       "ab\"iv\"\x90\x30\x81\x30xyz\""},
      {"broken characters at the edges of a value", "gb18030",
       "\"iv\" value=\"\xd6\" \"ssoToken\" value=\"\x81\x30\" \"checkTime\" value=\"\x80\xff\""},
      {"Error report behind a lead byte", "gbk",
       "\x81"
       "Error report " +
           kForm},
      {"Error report behind a broken four-byte sequence", "gb18030",
       "\xd6\xd0\x81\x30"
       "Error report"},
      {"Error report behind a lead byte and a trail", "gbk",
       "\xd6\xd0"
       "Error report"},
      {"Error report behind a lead byte and a blank", "gbk", "\x81 Error report"},
      {"a lead byte and a digit before a closing quote", "gb18030",
       "\"iv\" value=\"a\x81\x30\"9 \"ssoToken\" value=\"\x81\x30\"\x81\""},
      {"a lead byte and a digit take the page's last quote", "gb18030",
       "\"iv\" value=\"a\x81\x30\""},
      {"a lead byte takes the page's last quote", "gbk", "\"iv\" value=\"a\x81\""},
      {"values in Chinese", "gb18030",
       "<input name=\"iv\" value=\"\xd6\xd0\xce\xc4\x95\x32\x82\x36\">"},
  };
  for (const PageCase& c : cases) ExpectAsReference(c);
}

// Charsets whose bytes are not searched: the page is decoded whole first.
TEST(ReplyPageTest, ReadsOtherCharsetsAsTheDecodedPage) {
  std::string utf16;
  for (const char c : "\"iv\" value=\"x\" Error report") {
    if (c == '\0') break;
    utf16 += c;
    utf16 += '\0';
  }
  const PageCase cases[] = {
      {"UTF-16LE", "utf-16le", utf16},
      {"Latin-1", "iso-8859-1", "\xe9\"iv\" value=\"\xe9t\xe9\""},
      {"Latin-1, no VALUE=", "iso-8859-1", "\xe9\xe9\"iv\" abc\"d"},
  };
  for (const PageCase& c : cases) ExpectAsReference(c);
}

}  // namespace
}  // namespace qnagent::web
