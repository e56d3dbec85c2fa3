/*
 * Composes an error's result code and printable text from its number, source and description.
 */
#include "qnagent/automation_error.h"

namespace qnagent {

// A zero hresult is derived from the number: 13 gives 0x800A000D.
AutomationError::AutomationError(int32_t number, Text source, Text description, uint32_t hresult)
    : number_(number),
      source_(std::move(source)),
      description_(std::move(description)),
      hresult_(hresult != 0 ? hresult : 0x800A0000u | (static_cast<uint32_t>(number) & 0xFFFFu)),
      what_("error " + std::to_string(number) + " (" + ToUtf8(source_) +
            "): " + ToUtf8(description_)) {}

}  // namespace qnagent
