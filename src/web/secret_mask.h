#ifndef QNAGENT_WEB_SECRET_MASK_H_
#define QNAGENT_WEB_SECRET_MASK_H_

#include "qnagent/text.h"

namespace qnagent::web {

// `text` with every occurrence of a non-empty `secret` replaced by
// "********", in each spelling a server may echo it in: as typed; form-encoded
// (each UTF-8 byte as "%XX" in either letter case, a blank as "+" or "%20",
// unreserved characters as they are); HTML-escaped (the named entities
// "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" and decimal or hexadecimal
// numeric entities); JSON-escaped (\" \\ \/ \n and the like, \uXXXX in
// either letter case, a surrogate pair of them beyond the first
// plane). Each character may take any of its spellings, so a partly escaped
// copy is found too. An empty `secret` changes nothing.
Text MaskSecret(TextView text, TextView secret);

// Whether `secret` is long enough (4 characters or more, or empty) to be
// masked in a server's text without the stars giving it away.
bool CanMaskSecret(TextView secret);

// What stands in an error for a server's text that a short secret could
// not be masked in.
inline constexpr char16_t kServerTextLeftOut[] =
    u"(the server's text is left out: the password is too short to be masked in it)";

// A server's `text` fit to show: "" for an empty one, kServerTextLeftOut
// when `secret` cannot be masked, else MaskSecret(text, secret). Only for
// text that came from the server: the component's own texts hold no secret.
Text MaskedServerText(TextView text, TextView secret);

}  // namespace qnagent::web

#endif  // QNAGENT_WEB_SECRET_MASK_H_
