#ifndef QNAGENT_CLI_SECURE_WIPE_H_
#define QNAGENT_CLI_SECURE_WIPE_H_

#include <cstddef>

namespace qnagent::cli {

// Overwrites `size` bytes at `data` with zeros in a way the compiler may
// not leave out, even when the memory is freed right after.
void WipeBytes(void* data, size_t size);

}  // namespace qnagent::cli

#endif  // QNAGENT_CLI_SECURE_WIPE_H_
