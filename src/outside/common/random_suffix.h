#ifndef QNAGENT_OUTSIDE_COMMON_RANDOM_SUFFIX_H_
#define QNAGENT_OUTSIDE_COMMON_RANDOM_SUFFIX_H_

#include <string>

namespace qnagent::outside {

// Sixteen random lower-case hex digits from the system's random source: a
// name part that a second writer cannot guess or collide with.
std::string RandomSuffix();

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_COMMON_RANDOM_SUFFIX_H_
