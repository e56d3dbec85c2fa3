#include "cli/control_characters.h"

namespace qnagent::cli {
namespace {

// The length of the control character at `i` of `text`: 1 for C0 or DEL,
// 2 for a C1 control (two bytes in UTF-8), 0 for anything else.
size_t ControlCharacterAt(const std::string& text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x20 || c == 0x7F) return 1;
  if (c == 0xC2 && i + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

}  // namespace

bool HoldsControlCharacter(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (ControlCharacterAt(text, i) != 0) return true;
  }
  return false;
}

std::string OneLine(std::string text) {
  std::string line;
  line.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A C1 control (U+009B is a one-character CSI) acts on many terminals
    // as its escape sequence would, so it goes as a whole.
    const size_t length = ControlCharacterAt(text, i);
    if (length == 0) {
      line += text[i];
    } else {
      line += ' ';
      i += length - 1;
    }
  }
  return line;
}

}  // namespace qnagent::cli
