/*
 * Builds the numbered platform errors but does not throw them; the caller writes the throw. Each
 * carries kPlatformSource as its source.
 */
#include "automation/standard_errors.h"

namespace qnagent::automation {

AutomationError InvalidProcedureCall() {
  return AutomationError(5, kPlatformSource, u"Invalid procedure call or argument");
}

AutomationError Overflow() { return AutomationError(6, kPlatformSource, u"Overflow"); }

AutomationError TypeMismatch() { return AutomationError(13, kPlatformSource, u"Type mismatch"); }

AutomationError CannotCreateObject(TextView name) {
  // The name is copied into the description, so the error does not depend on the caller's view
  // while it propagates.
  return AutomationError(429, kPlatformSource, u"Can't create object: " + Text(name));
}

AutomationError MemberNotFound(TextView member) {
  return AutomationError(438, kPlatformSource,
                         u"Object doesn't support this property or method: " + Text(member));
}

AutomationError WrongArgumentCount(TextView member) {
  return AutomationError(
      450, kPlatformSource,
      u"Wrong number of arguments or invalid property assignment: " + Text(member));
}

}  // namespace qnagent::automation
