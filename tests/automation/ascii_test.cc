#include "automation/ascii.h"

#include <gtest/gtest.h>

#include <random>

namespace qnagent::automation {
namespace {

TEST(AsciiTest, FoldsAsciiLettersOnly) {
  EXPECT_TRUE(EqualsNoCase(u"ReqID", u"reqid"));
  EXPECT_TRUE(EqualsNoCase("UTF-8", "utf-8"));
  EXPECT_FALSE(EqualsNoCase(u"abc", u"abcd"));
  EXPECT_FALSE(EqualsNoCase(u"@[", u"`{"));          // neighbours of the letters
  EXPECT_FALSE(EqualsNoCase(u"\u00C9", u"\u00E9"));  // no folding past ASCII
  EXPECT_FALSE(EqualsNoCase(u"\u0130", u"i"));       // nor any locale's rules
  EXPECT_EQ(LowerAscii(u"Content-TYPE \u00C9"), u"content-type \u00C9");
  EXPECT_EQ(LowerAscii("GB2312"), "gb2312");
}

struct FindCase {
  TextView haystack;
  TextView needle;
  size_t from;
  size_t expected;
};

TEST(AsciiTest, FindsTheFirstMatchIgnoringCase) {
  constexpr size_t npos = TextView::npos;
  const FindCase cases[] = {
      {u"<INPUT NAME=\"ssoToken\" VALUE=\"t\">", u"value=\"", 0, 23},
      {u"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxSsOtOkEn", u"ssotoken", 0, 32},  // past the blocks
      {u"ssotokenxxxxxxxxxxxxxxxxxxxxxxxxssotoken", u"SSOTOKEN", 1, 32},  // `from` skips one
      {u"abcabc", u"abc", 6, npos},
      {u"abc", u"", 3, 3},
      {u"abc", u"", 4, npos},
      {u"ab", u"abc", 0, npos},
      {u"@@@@@@@@@@@@@@@@`", u"`", 0, 16},  // '@' | 0x20 is '`', yet no letter
      {u"\u00C9\u00C9\u00C9\u00C9\u00C9\u00C9\u00C9\u00C9\u00C9\u00E9", u"\u00E9", 0, 9},
      {u"x\u0161x\u0141x", u"\u0141", 0, 3},  // 0x0161 | 0x20 is not 0x0141's fold
      {u"aaaaaaaaaaaaaaaaaaaaaaaab", u"AAB", 0, 22},
  };
  for (const FindCase& c : cases) {
    EXPECT_EQ(FindNoCase(c.haystack, c.needle, c.from), c.expected)
        << "needle " << ToUtf8(c.needle) << " in " << ToUtf8(c.haystack) << " from " << c.from;
  }
}

// What the search must answer, written the obvious way.
size_t ReferenceFind(TextView haystack, TextView needle, size_t from) {
  if (from > haystack.size()) return TextView::npos;
  for (size_t i = from; i + needle.size() <= haystack.size(); ++i) {
    if (EqualsNoCase(haystack.substr(i, needle.size()), needle)) return i;
  }
  return TextView::npos;
}

// Random texts over a few units that fold, almost fold or sit past ASCII, so
// candidates cross every lane and block edge.
TEST(AsciiTest, AgreesWithAPlainScanOnRandomTexts) {
  constexpr char16_t kAlphabet[] = {u'a', u'A', u'b', u'B', u'@', u'`', u'"', u'\u00E1', u'\u0141'};
  std::mt19937 random(20260101);
  auto pick = [&] { return kAlphabet[random() % std::size(kAlphabet)]; };
  for (int round = 0; round < 3000; ++round) {
    Text haystack(random() % 70, u'\0');
    for (char16_t& c : haystack) c = pick();
    Text needle(1 + random() % 4, u'\0');
    for (char16_t& c : needle) c = pick();
    const size_t from = random() % (haystack.size() + 2);
    ASSERT_EQ(FindNoCase(haystack, needle, from), ReferenceFind(haystack, needle, from))
        << "needle " << ToUtf8(needle) << " in " << ToUtf8(haystack) << " from " << from;
  }
}

}  // namespace
}  // namespace qnagent::automation
