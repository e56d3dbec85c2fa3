#ifndef QNAGENT_AUTOMATION_UTF8_DECODER_H_
#define QNAGENT_AUTOMATION_UTF8_DECODER_H_

#include <cstddef>
#include <string_view>

#include "qnagent/text.h"

namespace qnagent::automation {

// Decodes UTF-8 that arrives in pieces, giving exactly the text FromUtf8
// gives for all the pieces joined: a sequence cut by the end of one piece
// waits for the next. Holds no more than the text and three bytes.
class Utf8Decoder {
 public:
  // Room for `units` code units, so that a text of known size grows once.
  void Reserve(size_t units) { text_.reserve(units); }

  // Decodes the next piece. Raises std::bad_alloc (and then holds what came
  // before it).
  void Append(std::string_view bytes);

  // The whole text, a sequence cut short at the end replaced by U+FFFD.
  Text Finish() &&;

 private:
  Text text_;
  size_t used_ = 0;  // units of text_ written; the rest is room
  char pending_[4] = {};
  size_t pending_size_ = 0;
};

}  // namespace qnagent::automation

#endif  // QNAGENT_AUTOMATION_UTF8_DECODER_H_
