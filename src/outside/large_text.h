#ifndef QNAGENT_OUTSIDE_LARGE_TEXT_H_
#define QNAGENT_OUTSIDE_LARGE_TEXT_H_

#include <cstddef>

#include "qnagent/text.h"

namespace qnagent::outside {

// Gives `text` room for `units` code units at once. Room of megabytes is
// fresh memory from the system at every call, and writing it would take a
// page fault every 4 KiB (a million-field form body: some 20,000 of them);
// where the platform has huge pages, that room is asked for in them.
// Defined once per platform.
void ReserveLargeText(Text& text, size_t units);

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_LARGE_TEXT_H_
