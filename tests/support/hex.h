#ifndef QNAGENT_TESTS_SUPPORT_HEX_H_
#define QNAGENT_TESTS_SUPPORT_HEX_H_

// Bytes as lower-case hex digits and back, for test vectors and reports.

#include <string>
#include <string_view>

namespace qnagent::testing {

inline std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char byte : bytes) {
    hex += kDigits[static_cast<unsigned char>(byte) >> 4];
    hex += kDigits[static_cast<unsigned char>(byte) & 0xF];
  }
  return hex;
}

inline std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

}  // namespace qnagent::testing

#endif  // QNAGENT_TESTS_SUPPORT_HEX_H_
