#ifndef QNAGENT_OUTSIDE_CIPHER_PROTECTED_DATA_H_
#define QNAGENT_OUTSIDE_CIPHER_PROTECTED_DATA_H_

#include <string>
#include <string_view>

namespace qnagent::outside {

// The operating system's protection of data for the current user (Windows'
// DPAPI; text_cipher_format.h gives the exact call). Where there is none,
// both raise kPlatformFailed.

// The blob protecting `plain` with `entropy`.
std::string ProtectData(std::string_view plain, std::string_view entropy);

// Reverses ProtectData into `plain`; false for another user's or computer's
// blob, another entropy or an altered blob. Every ProtectData protects anew,
// so a blob whose protection the system calls out of date is renewed by the
// next write of the password.
bool UnprotectData(std::string_view blob, std::string_view entropy, std::string& plain);

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_CIPHER_PROTECTED_DATA_H_
