#ifndef QNAGENT_OUTSIDE_COMMON_FORM_TEXT_BUFFER_H_
#define QNAGENT_OUTSIDE_COMMON_FORM_TEXT_BUFFER_H_

#include "qnagent/object.h"

namespace qnagent::outside {

inline constexpr char16_t kFormTextBufferProgId[] = u"SPOOL.SpoolCtrl.1";

// The built-in form text buffer, late-bound: "Open" starts an empty text,
// "Write"(text) appends in amortised constant time, "Close"(out) stores
// everything written since "Open" in its by-reference argument.
ObjectRef NewFormTextBuffer();

// The members of a text buffer object as a caller uses them: the built-in
// buffer is called directly, any other object late-bound with its argument
// by reference, so a host's own buffer with these members works as well.
// Each raises whatever the buffer raises.
class TextBufferCalls {
 public:
  explicit TextBufferCalls(Object& buffer);

  void Open();
  // "Write"(piece); `piece` may be changed by a late-bound buffer.
  void Write(Variant& piece);
  // "Close"(out), returning what the buffer stored in `out` as text.
  Text Close();
  // The built-in buffer's text since "Open", for appending to it in place
  // of "Write"; nothing for any other object.
  Text* WrittenText();

 private:
  class BuiltIn;
  friend ObjectRef NewFormTextBuffer();
  Object& buffer_;
  BuiltIn* built_in_;  // the same object when it is the built-in buffer
};

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_COMMON_FORM_TEXT_BUFFER_H_
