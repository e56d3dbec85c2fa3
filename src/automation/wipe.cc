#include "automation/wipe.h"

#include <cstring>

namespace qnagent::automation {
namespace {

template <typename Char>
void WipeWhole(std::basic_string<Char>& text) {
  text.resize(text.capacity());
  std::memset(text.data(), 0, text.size() * sizeof(Char));
  // The compiler must assume the zeros are read through the pointer, so it
  // cannot drop the stores as dead before the buffer is freed.
  __asm__ __volatile__("" : : "r"(text.data()) : "memory");
  text.clear();
}

}  // namespace

void WipeText(std::string& text) { WipeWhole(text); }
void WipeText(std::u16string& text) { WipeWhole(text); }

}  // namespace qnagent::automation
