// Large pages on Windows need a privilege a host rarely holds: large buffers
// take the allocator's memory as it comes.
#include "outside/common/large_buffer.h"

namespace qnagent::outside {

void AdviseHugePages(void*, size_t) {}

}  // namespace qnagent::outside
