#ifndef QNAGENT_WEB_LOGIN_IDP_H_
#define QNAGENT_WEB_LOGIN_IDP_H_

#include <functional>

#include "qnagent/automation_error.h"
#include "qnagent/object.h"
#include "qnagent/text.h"

namespace qnagent::settings {
class clsConfig;
}

namespace qnagent::web {

// The source of the component's own errors.
inline constexpr char16_t kLoginErrorSource[] = u"qnLogin.clsSSO.loginIDP";

// Logs `user_name` in at the single sign-on server configured as SSOUrl in
// two form posts and returns a new keyed dictionary holding "SAMLResponse",
// "ssoToken", "checkTime", "cipherCode" and "iv" from the final page.
// `config` is called for each SSOUrl read. Raises error 5 from
// kLoginErrorSource with a Chinese description when the server refuses the
// account or cannot be understood; errors of the posts, the settings and the
// dictionaries pass through unchanged.
ObjectRef LoginIdp(const std::function<settings::clsConfig&()>& config, const Text& user_name,
                   const Text& password, const Text& entity_id);

// Whether `error` is LoginIdp's refusal of the account: error 5 from
// kLoginErrorSource with the description of one of the server's status
// words.
bool IsAccountRefusal(const AutomationError& error);

// The value attribute of the input named `name` on `page`: the text between
// the double quotes of the first VALUE=" after the first occurrence of the
// quoted name, both searched without regard to letter case. Raises error 5
// ("Invalid procedure call or argument") when the quoted name is missing or
// no closing quote follows.
Text GetInputValue(const Text& page, const Text& name);

}  // namespace qnagent::web

#endif  // QNAGENT_WEB_LOGIN_IDP_H_
