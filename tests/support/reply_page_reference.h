#ifndef QNAGENT_TESTS_SUPPORT_REPLY_PAGE_REFERENCE_H_
#define QNAGENT_TESTS_SUPPORT_REPLY_PAGE_REFERENCE_H_

// How a login read its final page before it searched the page's bytes: the
// reply decoded whole, as the HTTP post component decodes it, then "Error
// report" and GetInputValue's three searches on the text, code kept as it
// was. The tests and the fuzz target hold the faster reading to it.

#include <optional>
#include <string>
#include <string_view>

#include "automation/ascii.h"
#include "automation/standard_errors.h"
#include "outside/http/http_post.h"
#include "outside/text/charset_decoding.h"
#include "qnagent/text.h"

namespace qnagent::reference {

// The reply as text, or nothing for a charset the platform cannot decode.
inline std::optional<Text> DecodedReply(std::string_view bytes, std::string_view charset) {
  Text text;
  if (!outside::DecodeCharset(bytes, charset, text)) return std::nullopt;
  return text;
}

inline size_t PositionNoCase(TextView haystack, TextView needle, size_t start) {
  if (start < 1) throw automation::InvalidProcedureCall();
  if (start > haystack.size()) return 0;
  const size_t found = automation::FindNoCase(haystack, needle, start - 1);
  return found == TextView::npos ? 0 : found + 1;
}

inline size_t QuotedNamePosition(TextView page, TextView name) {
  for (size_t at = automation::FindNoCase(page, name, 1); at != TextView::npos;
       at = automation::FindNoCase(page, name, at + 1)) {
    if (page[at - 1] == u'"' && at + name.size() < page.size() && page[at + name.size()] == u'"') {
      return at;
    }
  }
  return 0;
}

inline bool ContainsExactly(TextView page, TextView needle) {
  for (size_t at = automation::FindNoCase(page, needle); at != TextView::npos;
       at = automation::FindNoCase(page, needle, at + 1)) {
    if (page.substr(at, needle.size()) == needle) return true;
  }
  return false;
}

// GetInputValue as it was; raises error 5 as it did.
inline Text GetInputValue(const Text& page, const Text& name) {
  const size_t p = QuotedNamePosition(page, name);
  const size_t s = PositionNoCase(page, u"VALUE=\"", p) + 7;
  const size_t e = PositionNoCase(page, u"\"", s);
  if (e < s) throw automation::InvalidProcedureCall();
  return page.substr(s - 1, e - s);
}

// The value, or nothing where error 5 is due.
inline std::optional<Text> ValueOrError(const Text& page, const Text& name) {
  try {
    return GetInputValue(page, name);
  } catch (const AutomationError&) {
    return std::nullopt;
  }
}

// What the HTTP post component hands back for these bytes when the caller
// keeps them (for a charset it can decode): undecoded where they can be
// searched.
inline outside::ReceivedBody Received(std::string bytes, std::string charset) {
  outside::ReceivedBody body;
  if (outside::CanSearchUndecoded(charset)) {
    body.decoded = false;
    body.bytes = std::move(bytes);
    body.charset = std::move(charset);
  } else {
    outside::DecodeCharset(bytes, charset, body.text);
  }
  return body;
}

}  // namespace qnagent::reference

#endif  // QNAGENT_TESTS_SUPPORT_REPLY_PAGE_REFERENCE_H_
