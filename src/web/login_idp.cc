#include "web/login_idp.h"

#include <algorithm>
#include <array>
#include <functional>

#include "automation/ascii.h"
#include "automation/creation.h"
#include "automation/standard_errors.h"
#include "outside/common/keyed_dictionary.h"
#include "outside/http/http_post_trace.h"
#include "qnagent/login_result_fields.h"
#include "settings/cls_config.h"
#include "web/post_data.h"
#include "web/reply_page.h"
#include "web/secret_mask.h"

namespace qnagent::web {
namespace {

constexpr char16_t kFirstPath[] = u"/sso/loginSPProvideLoginInfoServlet";
constexpr char16_t kSecondPath[] = u"/idpSSO";

struct StatusWord {
  const char16_t* reply;
  const char16_t* description;
};

constexpr std::array<StatusWord, 6> kStatusWords = {{
    {u"notActivateYet", u"账号尚未激活。"},
    {u"notAuditYet", u"账号尚未审核。"},
    {u"CompanyExpired", u"账号已过期。"},
    {u"userLocked", u"账号被锁定。"},
    {u"wrongPassword", u"用户名或者密码错误。"},
    {u"userNotFound", u"用户名或者密码错误。"},
}};

constexpr char16_t kNetworkMessage[] = u"您的计算机不能正常访问晨帆网，请检查您的网络是否正常:";
constexpr char16_t kIdpFailedMessage[] = u"登录到IDP失败:";
constexpr size_t kMaxDetail = 200;

// 1-based position of `needle` in `haystack` at or after `start`, letter case
// ignored; 0 when absent. A start below 1 is error 5, as the platform's
// search raises.
size_t PositionNoCase(TextView haystack, TextView needle, size_t start) {
  if (start < 1) throw automation::InvalidProcedureCall();
  if (start > haystack.size()) return 0;
  const size_t found = automation::FindNoCase(haystack, needle, start - 1);
  return found == TextView::npos ? 0 : found + 1;
}

// 1-based position of `name` in double quotes, letter case ignored, or 0:
// the same answer as searching for the quoted name, found without building
// it. The name alone is the rarer pattern in markup full of quotes.
size_t QuotedNamePosition(TextView page, TextView name) {
  for (size_t at = automation::FindNoCase(page, name, 1); at != TextView::npos;
       at = automation::FindNoCase(page, name, at + 1)) {
    if (page[at - 1] == u'"' && at + name.size() < page.size() && page[at + name.size()] == u'"') {
      return at;
    }
  }
  return 0;
}

// The page's title, or failing that its first characters, kept short and
// on one line: enough to tell one server error from another.
Text PageDetail(const Text& page) {
  Text detail;
  const size_t open = PositionNoCase(page, u"<title>", 1);
  const size_t close = open ? PositionNoCase(page, u"</title>", open) : 0;
  if (open && close) {
    detail = page.substr(open + 6, close - open - 7);
  } else {
    detail = page.substr(0, kMaxDetail);
  }
  for (char16_t& c : detail) {
    if (c < u' ') c = u' ';
  }
  const size_t first = detail.find_first_not_of(u' ');
  if (first == Text::npos) return Text();
  detail = detail.substr(first, detail.find_last_not_of(u' ') - first + 1);
  if (detail.size() > kMaxDetail) detail.resize(kMaxDetail);
  return detail;
}

AutomationError LoginError(const Text& description) {
  return AutomationError(5, kLoginErrorSource, description);
}

// The request's copy of the password is wiped however the login ends.
class PasswordWiped final {
 public:
  explicit PasswordWiped(Object& request) : request_(request) {}
  ~PasswordWiped() { outside::WipeItem(request_, u"password"); }
  PasswordWiped(const PasswordWiped&) = delete;
  PasswordWiped& operator=(const PasswordWiped&) = delete;

 private:
  Object& request_;
};

ObjectRef NewRequest(const Text& user_name, const Text& password, const Text& entity_id) {
  ObjectRef request = automation::CreateObject(outside::kDictionaryProgId);
  outside::PutItem(*request, u"ReqID", Text());
  outside::PutItem(*request, u"act", Text());
  outside::PutItem(*request, u"signedInfo", Text());
  outside::PutItem(*request, u"needAuth", Text());
  outside::PutItem(*request, u"kickout", Text(u"N"));
  outside::PutItem(*request, u"entityId", entity_id);
  outside::PutItem(*request, u"assertHashType", static_cast<int16_t>(3));
  outside::PutItem(*request, u"name", user_name);
  outside::PutItem(*request, u"password", password);
  outside::PutItem(*request, u"authCode", Text());
  outside::PutItem(*request, u"ydname", Text());
  outside::PutItem(*request, u"ydpassword", Text());
  return request;
}

}  // namespace

ObjectRef LoginIdp(const std::function<settings::clsConfig&()>& config, const Text& user_name,
                   const Text& password, const Text& entity_id) {
  const ObjectRef request = NewRequest(user_name, password, entity_id);
  const PasswordWiped wiped(*request);
  // The steps for a verbose trace; never a value sent or received.
  outside::EmitTraceNote("login step 1 of 2: sending the user name and password");
  const Text reply1 = PostData(config().SSOUrl() + kFirstPath, request).TakeText();
  if (reply1.starts_with(u"OK")) {
    outside::PutItem(*request, u"ReqID", reply1.substr(2));
    outside::EmitTraceNote("login step 2 of 2: accepted; sending the request id");
    // The final page may be large: it is read where its fields lie, not
    // decoded whole.
    ReplyPage reply2(PostDataKeepingBytes(config().SSOUrl() + kSecondPath, request));
    if (reply2.ContainsExactly("Error report")) {
      // Masked before it is shortened: a cut through the password would
      // leave its start unrecognised.
      outside::EmitTraceNote("login step 2 of 2: the server answered with an error page");
      throw LoginError(kIdpFailedMessage +
                       (CanMaskSecret(password)
                            ? PageDetail(MaskSecret(reply2.WholeText(), password))
                            : Text(kServerTextLeftOut)));
    }
    outside::EmitTraceNote("login: reading the five fields of the final page");
    ObjectRef result = automation::CreateObject(outside::kDictionaryProgId);
    reply2.FindInputValues(kLoginResultFields);
    for (size_t i = 0; i < kLoginResultFields.size(); ++i) {
      Variant value = reply2.InputValue(i);
      outside::PutItem(*result, Text(kLoginResultFields[i]), std::move(value));
    }
    return result;
  }
  for (const StatusWord& status : kStatusWords) {
    if (reply1 == status.reply) {
      outside::EmitTraceNote("login step 1 of 2: the server refused the account");
      throw LoginError(status.description);
    }
  }
  outside::EmitTraceNote("login step 1 of 2: the reply is neither OK nor a status word");
  throw LoginError(kNetworkMessage + MaskedServerText(reply1, password));
}

bool IsAccountRefusal(const AutomationError& error) {
  if (error.number() != 5 || error.source() != kLoginErrorSource) return false;
  return std::any_of(kStatusWords.begin(), kStatusWords.end(), [&](const StatusWord& status) {
    return error.description() == status.description;
  });
}

Text GetInputValue(const Text& page, const Text& name) {
  const size_t p = QuotedNamePosition(page, name);
  const size_t s = PositionNoCase(page, u"VALUE=\"", p) + 7;
  const size_t e = PositionNoCase(page, u"\"", s);
  if (e < s) throw automation::InvalidProcedureCall();
  return page.substr(s - 1, e - s);
}

}  // namespace qnagent::web
