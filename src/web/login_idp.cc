#include "web/login_idp.h"

#include <algorithm>
#include <array>
#include <functional>

#include "automation/creation.h"
#include "automation/standard_errors.h"
#include "outside/http_utility.h"
#include "outside/keyed_dictionary.h"
#include "settings/cls_config.h"
#include "web/post_data.h"

namespace qnagent::web {
namespace {

constexpr char16_t kFirstPath[] = u"/sso/loginSPProvideLoginInfoServlet";
constexpr char16_t kSecondPath[] = u"/idpSSO";

constexpr std::array<const char16_t*, 5> kResultFields = {u"SAMLResponse", u"ssoToken",
                                                          u"checkTime", u"cipherCode", u"iv"};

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

char16_t FoldCase(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + 32 : c; }

// 1-based position of `needle` in `haystack` at or after `start`, letter case
// ignored; 0 when absent. A start below 1 is error 5, as the platform's
// search raises.
size_t FindNoCase(TextView haystack, TextView needle, size_t start) {
  if (start < 1) throw automation::InvalidProcedureCall();
  if (start > haystack.size()) return 0;
  const auto folded_equal = [](char16_t a, char16_t b) { return FoldCase(a) == FoldCase(b); };
  const auto folded_hash = [](char16_t c) { return std::hash<char16_t>()(FoldCase(c)); };
  const std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end(), folded_hash,
                                                    folded_equal);
  const auto from = haystack.begin() + static_cast<std::ptrdiff_t>(start - 1);
  const auto found = std::search(from, haystack.end(), searcher);
  if (found == haystack.end()) return 0;
  return static_cast<size_t>(found - haystack.begin()) + 1;
}

// Replaces every occurrence of a non-empty `secret`, as typed and as the form
// body carried it, so that no message built from a server's text can repeat
// the password even if the server echoes it or the request it received.
Text WithoutSecret(Text text, const Text& secret) {
  if (secret.empty()) return text;
  for (const Text& form : {secret, outside::UrlEncode(secret)}) {
    for (size_t at = text.find(form); at != Text::npos; at = text.find(form, at + 8)) {
      text.replace(at, form.size(), u"********");
    }
  }
  return text;
}

// The page's title, or failing that its first characters, kept short and
// on one line: enough to tell one server error from another.
Text PageDetail(const Text& page) {
  Text detail;
  const size_t open = FindNoCase(page, u"<title>", 1);
  const size_t close = open ? FindNoCase(page, u"</title>", open) : 0;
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
  const Text reply1 = TakeText(PostData(config().SSOUrl() + kFirstPath, request));
  if (reply1.starts_with(u"OK")) {
    outside::PutItem(*request, u"ReqID", reply1.substr(2));
    const Text reply2 = TakeText(PostData(config().SSOUrl() + kSecondPath, request));
    if (reply2.find(u"Error report") != Text::npos) {
      // Masked before it is shortened: a cut through the password would
      // leave its start unrecognised.
      throw LoginError(kIdpFailedMessage + PageDetail(WithoutSecret(reply2, password)));
    }
    ObjectRef result = automation::CreateObject(outside::kDictionaryProgId);
    for (const char16_t* field : kResultFields) {
      outside::PutItem(*result, field, GetInputValue(reply2, field));
    }
    return result;
  }
  for (const StatusWord& status : kStatusWords) {
    if (reply1 == status.reply) throw LoginError(status.description);
  }
  throw LoginError(kNetworkMessage + WithoutSecret(reply1, password));
}

Text GetInputValue(const Text& page, const Text& name) {
  const size_t p = FindNoCase(page, u"\"" + name + u"\"", 1);
  const size_t s = FindNoCase(page, u"VALUE=\"", p) + 7;
  const size_t e = FindNoCase(page, u"\"", s);
  if (e < s) throw automation::InvalidProcedureCall();
  return page.substr(s - 1, e - s);
}

}  // namespace qnagent::web
