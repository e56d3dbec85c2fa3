#ifndef QNAGENT_OUTSIDE_COMMON_LARGE_BUFFER_H_
#define QNAGENT_OUTSIDE_COMMON_LARGE_BUFFER_H_

#include <cstddef>

namespace qnagent::outside {

// Asks for the memory of a buffer of megabytes to be backed by huge pages
// where the platform offers them on request. Room that large is fresh memory
// from the system at every use, and filling it would take a page fault
// every 4 KiB (a million-field form body: some 20,000 of them). Advice
// only: the buffer is the same without it. Defined once per platform.
void AdviseHugePages(void* data, size_t bytes);

// Gives `buffer` (a std::string or a Text) room for `units` units at once,
// advised as above.
template <class Buffer>
void ReserveLarge(Buffer& buffer, size_t units) {
  buffer.reserve(units);
  AdviseHugePages(buffer.data(), buffer.capacity() * sizeof(*buffer.data()));
}

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_COMMON_LARGE_BUFFER_H_
