// Large buffers in transparent huge pages where the kernel offers them on
// request ("madvise" mode); elsewhere the advice is ignored.
#include <sys/mman.h>

#include <cstdint>

#include "outside/common/large_buffer.h"

namespace qnagent::outside {
namespace {

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
// Below this a buffer comes from the allocator's own heap, whose pages
// earlier use has already faulted in.
constexpr size_t kAdvisedBytes = 4 * kHugePage;

}  // namespace

void AdviseHugePages(void* data, size_t bytes) {
  if (bytes < kAdvisedBytes) return;
  // Only the whole huge pages inside the buffer: the advice must not reach
  // memory around it that the allocator handed to someone else.
  const auto start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (start + bytes) & ~(kHugePage - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace qnagent::outside
