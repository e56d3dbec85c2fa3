#ifndef QNAGENT_WEB_ADD_URL_H_
#define QNAGENT_WEB_ADD_URL_H_

#include "qnagent/text.h"

namespace qnagent::web {

// Joins two URL parts with exactly one "/" when both are non-empty, removing
// at most one "/" from the end of `url1` and the start of `url2` in the
// caller's variables; otherwise concatenates them unchanged.
Text AddUrl(Text& url1, Text& url2);

}  // namespace qnagent::web

#endif  // QNAGENT_WEB_ADD_URL_H_
