#ifndef QNAGENT_OUTSIDE_COMMON_TEMPORARY_FILE_NAME_H_
#define QNAGENT_OUTSIDE_COMMON_TEMPORARY_FILE_NAME_H_

#include <cstdint>

#include "qnagent/text.h"

namespace qnagent::outside {

// The temporary file written beside `path` before it replaces it:
// PATH.tmp-PROCESS-RANDOM, RANDOM being RandomSuffix's sixteen hex digits.
Text TemporaryFileName(const Text& path, uint64_t process_id);

// Whether `name`, a bare file name, is one TemporaryFileName makes for the
// file named `base`.
bool IsTemporaryFileName(TextView name, TextView base);

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_COMMON_TEMPORARY_FILE_NAME_H_
