/*
 * Runs AddUrl over a table of text pairs and checks both the joined result and what is left in the
 * two arguments.
 */
#include "web/add_url.h"

#include <gtest/gtest.h>

namespace qnagent::web {
namespace {

TEST(AddUrlTest, JoinsWithExactlyOneSlashAndUpdatesTheCallersTexts) {
  struct Case {
    const char16_t* url1;
    const char16_t* url2;
    const char16_t* joined;
    const char16_t* url1_after;
    const char16_t* url2_after;
  };
  // Each side loses at most one slash: "a//" and "b" give "a//b" and leave "a/". An empty side
  // leaves the other unchanged.
  const Case cases[] = {
      {u"a", u"b", u"a/b", u"a", u"b"},
      {u"a/", u"/b", u"a/b", u"a", u"b"},
      {u"a//", u"b", u"a//b", u"a/", u"b"},
      {u"a", u"//b", u"a//b", u"a", u"/b"},
      {u"a/", u"", u"a/", u"a/", u""},
      {u"", u"/b", u"/b", u"", u"/b"},
      {u"", u"", u"", u"", u""},
      {u"/", u"b", u"/b", u"", u"b"},
      {u"/", u"/", u"/", u"", u""},
      {u"a\\", u"b", u"a\\/b", u"a\\", u"b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.url1) + " | " + ToUtf8(c.url2));
    // Fresh copies, because AddUrl changes its arguments.
    Text url1 = c.url1;
    Text url2 = c.url2;
    EXPECT_EQ(AddUrl(url1, url2), c.joined);
    EXPECT_EQ(url1, c.url1_after);
    EXPECT_EQ(url2, c.url2_after);
  }
}

}  // namespace
}  // namespace qnagent::web
