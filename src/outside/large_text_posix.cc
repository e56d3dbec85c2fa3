// Large texts in transparent huge pages where the kernel offers them on
// request ("madvise" mode); elsewhere the advice is ignored.
#include <sys/mman.h>

#include <cstdint>

#include "outside/large_text.h"

namespace qnagent::outside {
namespace {

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
// Below this the room comes from the allocator's own heap, already faulted
// in by earlier use.
constexpr size_t kAdvisedBytes = 4 * kHugePage;

}  // namespace

void ReserveLargeText(Text& text, size_t units) {
  text.reserve(units);
  const size_t bytes = text.capacity() * sizeof(char16_t);
  if (bytes < kAdvisedBytes) return;
  // Only the whole huge pages inside the room: the advice must not reach
  // memory around it that the allocator handed to someone else.
  const auto start = reinterpret_cast<uintptr_t>(text.data());
  const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (start + bytes) & ~(kHugePage - 1);
  // Advice only: without it the text is the same, just slower to fill.
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace qnagent::outside
