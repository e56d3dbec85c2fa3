#include "automation/wipe.h"

#include <cstring>

namespace qnagent::automation {
namespace {

template <typename Char>
void WipeWhole(std::basic_string<Char>& text) {
  text.resize(text.capacity());
  WipeBytes(text.data(), text.size() * sizeof(Char));
  text.clear();
}

}  // namespace

void WipeBytes(void* data, size_t size) {
  std::memset(data, 0, size);
  // The compiler must assume the zeros are read through the pointer, so it
  // cannot drop the stores as dead before the memory is freed.
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

void WipeText(std::string& text) { WipeWhole(text); }
void WipeText(std::u16string& text) { WipeWhole(text); }

}  // namespace qnagent::automation
