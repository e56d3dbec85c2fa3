// What a call raised, for tests that expect an automation error or none.
// Free of gtest, so that the Windows check programs share it.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "qnagent/automation_error.h"

namespace qnagent::testing {

// The automation error `call` raises; nullopt when it returns.
template <class Call>
std::optional<AutomationError> RaisedBy(Call&& call) {
  try {
    std::forward<Call>(call)();
  } catch (const AutomationError& error) {
    return error;
  }
  return std::nullopt;
}

// The number of the automation error `call` raises; 0 when it returns.
template <class Call>
int32_t ErrorNumberOf(Call&& call) {
  const std::optional<AutomationError> error = RaisedBy(std::forward<Call>(call));
  return error ? error->number() : 0;
}

}  // namespace qnagent::testing
