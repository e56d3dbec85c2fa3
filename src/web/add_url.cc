/*
 * Joins two URL parts, trimming the caller's own strings.
 */
#include "web/add_url.h"

namespace qnagent::web {

Text AddUrl(Text& url1, Text& url2) {
  if (url1.empty() || url2.empty()) return url1 + url2;
  // "a/" and "/b" become "a" and "b", giving "a/b".
  if (url1.back() == u'/') url1.pop_back();
  if (url2.front() == u'/') url2.erase(0, 1);
  return url1 + u"/" + url2;
}

}  // namespace qnagent::web
