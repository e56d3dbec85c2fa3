#include "outside/common/random_suffix.h"

#include <cstdint>
#include <random>

namespace qnagent::outside {

std::string RandomSuffix() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device source;
  std::string suffix;
  for (int i = 0; i < 4; ++i) {
    uint32_t bits = source();
    for (int j = 0; j < 4; ++j, bits >>= 4) suffix += kDigits[bits & 0xF];
  }
  return suffix;
}

}  // namespace qnagent::outside
