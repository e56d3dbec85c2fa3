#include <windows.h>

#include "cli/secure_wipe.h"

namespace qnagent::cli {

void WipeBytes(void* data, size_t size) { SecureZeroMemory(data, size); }

}  // namespace qnagent::cli
