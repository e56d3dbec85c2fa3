#include "automation/late_binding.h"

#include <vector>

#include "automation/standard_errors.h"

namespace qnagent::automation {

Variant CallByName(Object& object, TextView member, std::initializer_list<Variant> args) {
  std::vector<Variant> copies(args);
  return object.Invoke(member, CallKind::kMethod, copies);
}

void RequireArgumentCount(std::span<Variant> args, size_t count, TextView member) {
  if (args.size() != count) throw WrongArgumentCount(member);
}

bool SameMemberName(TextView a, TextView b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char16_t x = (a[i] >= u'A' && a[i] <= u'Z') ? a[i] + 32 : a[i];
    const char16_t y = (b[i] >= u'A' && b[i] <= u'Z') ? b[i] + 32 : b[i];
    if (x != y) return false;
  }
  return true;
}

}  // namespace qnagent::automation
