#ifndef QNAGENT_OBJECT_H_
#define QNAGENT_OBJECT_H_

#include <memory>
#include <span>

#include "qnagent/text.h"

namespace qnagent {

class Variant;

enum class CallKind { kMethod, kPropertyGet, kPropertyPut };

// A late-bound automation object: members are reached by name at run time.
// The empty name stands for the default member (dispatch id 0).
class Object {
 public:
  virtual ~Object() = default;

  // Calls member `name` as `kind` with `args` in call order. For a property
  // put the last argument is the new value. The callee may write into `args`:
  // that is how by-reference arguments hand values back. Returns the member's
  // value (empty for none). Raises AutomationError 438 for an unknown member
  // and whatever the member itself raises.
  virtual Variant Invoke(TextView name, CallKind kind, std::span<Variant> args) = 0;
};

// A counted reference to an automation object; a null reference is "no
// object". Releasing the last reference destroys the object.
using ObjectRef = std::shared_ptr<Object>;

}  // namespace qnagent

#endif  // QNAGENT_OBJECT_H_
