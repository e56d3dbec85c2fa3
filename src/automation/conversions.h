#ifndef QNAGENT_AUTOMATION_CONVERSIONS_H_
#define QNAGENT_AUTOMATION_CONVERSIONS_H_

#include <cstdint>

#include "qnagent/text.h"

namespace qnagent::automation {

// Rounds to the nearest integer, halves to the even neighbour. Raises error 6
// when the result does not fit 32 bits (NaN and infinities included).
int32_t RoundToInt32(double value);

// The leading-number conversion: blanks, tabs and line feeds anywhere are
// ignored; then an optional sign, digits with an optional decimal point and
// exponent, or "&H"/"&O" with hexadecimal/octal digits are read, stopping at
// the first character that cannot continue the number; no number gives 0.
// Hexadecimal and octal digits are read as a 32-bit pattern ("&HFFFFFFFF" is
// -1). The result goes through RoundToInt32 (error 6 outside 32 bits).
int32_t LeadingNumberToInt32(TextView text);

// The number a whole text holds, as the automation text-to-number conversion
// reads it: surrounding blanks allowed, nothing else. Returns false when the
// text is not a number; never raises (a number too large for 32 bits, or for
// a double, is still a number).
bool ParseWholeNumber(TextView text, double& value);

// "True"/"False" in any letter case, or a number (zero is false). Anything
// else, the empty text included, raises error 13.
bool TextToBool(TextView text);

}  // namespace qnagent::automation

#endif  // QNAGENT_AUTOMATION_CONVERSIONS_H_
