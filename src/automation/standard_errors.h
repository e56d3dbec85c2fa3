#ifndef QNAGENT_AUTOMATION_STANDARD_ERRORS_H_
#define QNAGENT_AUTOMATION_STANDARD_ERRORS_H_

#include "qnagent/automation_error.h"

namespace qnagent::automation {

// The source that platform errors (conversions, argument checks, creation)
// carry: the component's library name.
inline constexpr char16_t kPlatformSource[] = u"QNAGENT";

// Error 5, "Invalid procedure call or argument".
AutomationError InvalidProcedureCall();
// Error 6, "Overflow".
AutomationError Overflow();
// Error 13, "Type mismatch".
AutomationError TypeMismatch();
// Error 429, raised when nothing can create the named component.
AutomationError CannotCreateObject(TextView name);
// Error 438, "Object doesn't support this property or method".
AutomationError MemberNotFound(TextView member);
// Error 450, wrong number of arguments for a member.
AutomationError WrongArgumentCount(TextView member);

}  // namespace qnagent::automation

#endif  // QNAGENT_AUTOMATION_STANDARD_ERRORS_H_
