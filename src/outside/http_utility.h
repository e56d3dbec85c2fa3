#ifndef QNAGENT_OUTSIDE_HTTP_UTILITY_H_
#define QNAGENT_OUTSIDE_HTTP_UTILITY_H_

#include "qnagent/object.h"

namespace qnagent::outside {

inline constexpr char16_t kHttpUtilityProgId[] = u"ZTBusUtils.HttpRequest";

// application/x-www-form-urlencoded escaping of the text's UTF-8 bytes:
// letters, digits and "*-._" stay, a space becomes "+", every other byte
// becomes "%XX" (upper-case hexadecimal).
Text UrlEncode(TextView text);

// The built-in HTTP utility component, late-bound: "UrlEncode"(text).
ObjectRef NewHttpUtility();

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_HTTP_UTILITY_H_
