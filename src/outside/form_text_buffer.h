#ifndef QNAGENT_OUTSIDE_FORM_TEXT_BUFFER_H_
#define QNAGENT_OUTSIDE_FORM_TEXT_BUFFER_H_

#include "qnagent/object.h"

namespace qnagent::outside {

inline constexpr char16_t kFormTextBufferProgId[] = u"SPOOL.SpoolCtrl.1";

// The built-in form text buffer, late-bound: "Open" starts an empty text,
// "Write"(text) appends in amortised constant time, "Close"(out) stores
// everything written since "Open" in its by-reference argument.
ObjectRef NewFormTextBuffer();

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_FORM_TEXT_BUFFER_H_
