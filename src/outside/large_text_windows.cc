// Large pages on Windows need a privilege a host rarely holds: large texts
// take the allocator's memory as it comes.
#include "outside/large_text.h"

namespace qnagent::outside {

void ReserveLargeText(Text& text, size_t units) { text.reserve(units); }

}  // namespace qnagent::outside
