#ifndef QNAGENT_LOGIN_RESULT_FIELDS_H_
#define QNAGENT_LOGIN_RESULT_FIELDS_H_

#include <array>

#include "qnagent/text.h"

namespace qnagent {

// The names of the fields loginIDP returns, in the order the final page
// holds them. A header of its own so that the login code below the public
// class can name them without including the class.
inline constexpr std::array<TextView, 5> kLoginResultFields = {u"SAMLResponse", u"ssoToken",
                                                               u"checkTime", u"cipherCode", u"iv"};

}  // namespace qnagent

#endif  // QNAGENT_LOGIN_RESULT_FIELDS_H_
