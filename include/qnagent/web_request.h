#ifndef QNAGENT_WEB_REQUEST_H_
#define QNAGENT_WEB_REQUEST_H_

#include <memory>

#include "qnagent/automation_error.h"
#include "qnagent/login_result_fields.h"
#include "qnagent/object.h"
#include "qnagent/text.h"
#include "qnagent/variant.h"

namespace qnagent {

// The component's one public class. Every failure is raised as an
// AutomationError; a failed call leaves the object usable for the next one.
// Use an object on the thread that created it.
class WebRequest {
 public:
  // The first WebRequest created on a thread starts the component there:
  // it records the settings folder (see UseSettingsFolder).
  WebRequest();
  ~WebRequest();
  WebRequest(const WebRequest&) = delete;
  WebRequest& operator=(const WebRequest&) = delete;

  // POSTs the fields of `dict` (any object with the keyed dictionary's
  // members, or null for an empty body) to `url` as a URL-encoded form and
  // returns the response text, whatever the HTTP status. An https URL always
  // travels over verified TLS.
  Variant PostData(const Text& url, const ObjectRef& dict);

  // Logs `userName` in at the single sign-on server named by SSOUrl in
  // "config.ini" and returns a new dictionary holding the fields named in
  // kLoginResultFields. A refused account raises
  // error 5 from "qnLogin.clsSSO.loginIDP" with a Chinese description.
  ObjectRef loginIDP(const Text& userName, const Text& pwd, const Text& entityId = Text());

  // Joins two URL parts with exactly one "/" between them when both are
  // non-empty; a "/" removed from either end is removed in the caller's
  // variable too.
  Text addUrl(Text& url1, Text& url2);

 private:
  // What the object keeps between calls (its settings), private to the
  // component.
  class State;
  std::unique_ptr<State> state_;
};

// What an error of the component means to a caller deciding on a retry.
enum class ErrorCause {
  // loginIDP: the server refused the account (wrong user name or password,
  // not activated, not audited, expired, locked). Trying again will not
  // help and may lock the account.
  kAccountRefused,
  // A post failed, or loginIDP did not understand the server's reply.
  // Trying again later may help.
  kServer,
  // "config.ini", "cipher.key", or a stored value that does not decipher.
  kSettings,
  // Anything else: conversions, arguments, creation of components.
  kOther,
};
ErrorCause CauseOf(const AutomationError& error);

// Makes threads that have not yet created a WebRequest take "config.ini"
// (and the optional "cipher.key") from `folder` instead of the folder of
// the component's own file. Call it before the first WebRequest; an empty
// folder restores the default.
void UseSettingsFolder(const Text& folder);

}  // namespace qnagent

#endif  // QNAGENT_WEB_REQUEST_H_
