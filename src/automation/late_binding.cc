/*
 * Passes late-bound calls on to Object::Invoke and checks argument counts and member names.
 */
#include "automation/late_binding.h"

#include <vector>

#include "automation/ascii.h"
#include "automation/standard_errors.h"

namespace qnagent::automation {

Variant CallByName(Object& object, TextView member, std::initializer_list<Variant> args) {
  // The list's elements are const; whatever the callee writes back is lost with these copies.
  std::vector<Variant> copies(args);
  return object.Invoke(member, CallKind::kMethod, copies);
}

void RequireArgumentCount(std::span<Variant> args, size_t count, TextView member) {
  if (args.size() != count) throw WrongArgumentCount(member);
}

bool SameMemberName(TextView a, TextView b) { return EqualsNoCase(a, b); }

}  // namespace qnagent::automation
