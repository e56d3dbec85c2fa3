#ifndef QNAGENT_AUTOMATION_LATE_BINDING_H_
#define QNAGENT_AUTOMATION_LATE_BINDING_H_

#include <span>

#include "qnagent/object.h"
#include "qnagent/variant.h"

namespace qnagent::automation {

// Calls `member` as a method with arguments the callee may write back into.
inline Variant CallByReference(Object& object, TextView member, std::span<Variant> args) {
  return object.Invoke(member, CallKind::kMethod, args);
}

// Raises error 450 for `member` unless exactly `count` arguments came.
void RequireArgumentCount(std::span<Variant> args, size_t count, TextView member);

// Member names are matched without regard to (ASCII) letter case, as late
// binding does.
bool SameMemberName(TextView a, TextView b);

}  // namespace qnagent::automation

#endif  // QNAGENT_AUTOMATION_LATE_BINDING_H_
