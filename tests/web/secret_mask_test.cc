#include "web/secret_mask.h"

#include <gtest/gtest.h>

namespace qnagent::web {
namespace {

TEST(SecretMaskTest, EverySpellingOfThePasswordIsMasked) {
  struct Case {
    const char16_t* secret;
    const char16_t* text;
    const char16_t* masked;
  };
  const Case cases[] = {
      {u"p w&<'\"密", u"raw p w&<'\"密 end", u"raw ******** end"},
      // Form-encoded: "+" or "%20" for the blank, either letter case of hex.
      {u"p w&<密", u"p+w%26%3C%E5%AF%86", u"********"},
      {u"p w&<密", u"p%20w%26%3c%e5%af%86", u"********"},
      {u"p w&<密", u"p%20w%26%3C%e5%AF%86!", u"********!"},
      {u"a.b-c_d*e", u"[a.b-c_d*e]", u"[********]"},
      // HTML-escaped: named and numeric entities, decimal and hexadecimal.
      {u"a&b<c>d\"e'f", u"a&amp;b&lt;c&gt;d&quot;e&#39;f", u"********"},
      {u"a&b<c>d\"e'f", u"a&#38;b&#x3C;c&#X3e;d&#034;e&apos;f", u"********"},
      {u"密码", u"&#23494;&#x7801;", u"********"},
      {u"\U0001F600x", u"&#x1F600;x and %F0%9F%98%80x and \U0001F600x",
       u"******** and ******** and ********"},
      // Every occurrence, in any mix of spellings.
      {u"s3 cr", u"s3 cr|s3+cr|s3%20cr|s3&#32;cr|s3 c&#x72;",
       u"********|********|********|"
       u"********|********"},
      // A spelling that starts like another one of the same character.
      {u"&amp", u"&amp;amp and &amp", u"******** and ********"},
      {u"%25", u"%2525 %25", u"******** ********"},
      // JSON-escaped: short escapes, \uXXXX in either case, surrogate pairs.
      {u"a\"b\\c/d", u"\"a\\\"b\\\\c\\/d\"", u"\"********\""},
      {u"a\"b\\c/d", u"a\\u0022b\\u005Cc\\u002fd", u"********"},
      {u"t\tn\n", u"t\\tn\\n", u"********"},
      {u"\u00e9t\u00e9", u"\\u00E9t\\u00e9", u"********"},
      {u"\U0001F600x", u"\\uD83D\\ude00x \\uD83Dx", u"******** \\uD83Dx"},
      {u"abc", u"\\u0061\\u062bc \\u061", u"\\u0061\\u062bc \\u061"},
      // Not the password: near misses stay.
      {u"secret", u"secre t, secre&#;t, secre%7t, secre&#x;t",
       u"secre t, secre&#;t, secre%7t, "
       u"secre&#x;t"},
      {u"secret", u"SECRET", u"SECRET"},
      {u"", u"nothing to mask", u"nothing to mask"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.text));
    EXPECT_EQ(MaskSecret(c.text, c.secret), c.masked);
  }
}

TEST(SecretMaskTest, ServerTextShowsMaskedOrIsLeftOutForAShortSecret) {
  struct Case {
    const char16_t* secret;
    const char16_t* text;
    const char16_t* shown;
  };
  const Case cases[] = {
      {u"abcd", u"x abcd y", u"x ******** y"},
      {u"\U0001F600abc", u"\U0001F600abc", u"********"},
      {u"abc", u"connection refused", kServerTextLeftOut},
      {u"ab\U0001F600", u"no copy here", kServerTextLeftOut},
      {u"c", u"", u""},
      {u"", u"nothing to mask", u"nothing to mask"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.secret));
    EXPECT_EQ(MaskedServerText(c.text, c.secret), c.shown);
  }
}

}  // namespace
}  // namespace qnagent::web
