#ifndef QNAGENT_WEB_SECRET_MASK_H_
#define QNAGENT_WEB_SECRET_MASK_H_

#include "qnagent/text.h"

namespace qnagent::web {

// `text` with every occurrence of a non-empty `secret` replaced by
// "********", in each spelling a server may echo it in: as typed; form-encoded
// (each UTF-8 byte as "%XX" in either letter case, a blank as "+" or "%20",
// unreserved characters as they are); HTML-escaped (the named entities
// "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" and decimal or hexadecimal
// numeric entities). Each character may take any of its spellings, so a
// partly escaped copy is found too. An empty `secret` changes nothing.
Text MaskSecret(TextView text, TextView secret);

}  // namespace qnagent::web

#endif  // QNAGENT_WEB_SECRET_MASK_H_
