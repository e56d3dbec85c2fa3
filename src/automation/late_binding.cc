#include "automation/late_binding.h"

#include "automation/ascii.h"
#include "automation/standard_errors.h"

namespace qnagent::automation {

void RequireArgumentCount(std::span<Variant> args, size_t count, TextView member) {
  if (args.size() != count) throw WrongArgumentCount(member);
}

bool SameMemberName(TextView a, TextView b) { return EqualsNoCase(a, b); }

}  // namespace qnagent::automation
