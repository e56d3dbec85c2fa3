#include "web/login_idp.h"

#include <gtest/gtest.h>

#include <optional>

#include "automation/module_state.h"
#include "outside/built_in_components.h"
#include "settings/cls_config.h"
#include "support/fake_components.h"
#include "support/raised_error.h"
#include "web/secret_mask.h"

namespace qnagent::web {
namespace {

using testing::EventLog;
using testing::FakeHttpScope;
using testing::FakeSettingsScope;
using testing::LoggingProgIdScope;
using testing::PostCall;

struct InputCase {
  const char16_t* page;
  const char16_t* name;
  std::optional<Text> value;  // nullopt: error 5
};

TEST(GetInputValueTest, ReadsTheValueAfterTheQuotedName) {
  const InputCase cases[] = {
      {u"<input type=\"hidden\" name=\"ssoToken\" value=\"abc\">", u"ssoToken", u"abc"},
      {u"<INPUT NAME=\"SSOTOKEN\" VALUE=\"Up\">", u"ssoToken", u"Up"},
      {u"<input name=\"iv\" value=\"\">", u"iv", u""},
      {u"<input value=\"before\" name=\"iv\"><input value=\"after\">", u"iv", u"after"},
      {u"<input name=\"iv\" Value=\"\u4e2d\u6587\">", u"iv", u"\u4e2d\u6587"},
      // No VALUE=" after the name: the value starts at position 7.
      {u"0123456\"iv\" x\"", u"iv", u"6"},
      {u"<\"iv\">", u"iv", std::nullopt},  // no quote at or after position 7
      {u"<b \"iv\"", u"iv", u""},          // the quote at position 7 closes at once
      {u"<input name=\"other\" value=\"x\">", u"iv", std::nullopt},  // name missing
      {u"", u"iv", std::nullopt},
      {u"<input name=\"iv\" value=\"open", u"iv", std::nullopt},  // no closing quote
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.page));
    if (c.value) {
      EXPECT_EQ(GetInputValue(c.page, c.name), *c.value);
    } else {
      const auto e = testing::RaisedBy([&] { GetInputValue(c.page, c.name); });
      ASSERT_TRUE(e) << "no error";
      EXPECT_EQ(e->number(), 5);
      EXPECT_EQ(e->description(), u"Invalid procedure call or argument");
    }
  }
}

// The page a successful second post returns, with the five fields LoginIdp reads. The + in the
// SAMLResponse value must come back as it is, since field values are not URL-decoded.
Text FinalPage() {
  return u"<form><input type=\"hidden\" name=\"SAMLResponse\" value=\"PHNhbWw+\">"
         u"<input type=\"hidden\" name=\"ssoToken\" value=\"tok\">"
         u"<input type=\"hidden\" name=\"checkTime\" value=\"20261221\">"
         u"<input type=\"hidden\" name=\"cipherCode\" value=\"cc\">"
         u"<input type=\"hidden\" name=\"iv\" value=\"0011\"></form>";
}

class LoginIdpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    outside::RegisterBuiltInComponents();
    automation::SetAppPath(u"/opt/app");
    // The port is neither 80 nor 443, so a post that ignored the port in the setting would show up
    // in the recorded call.
    settings.values[{u"Profile", u"SSOUrl"}] = u"https://sso.test:9443";
  }

  // The configuration is handed over as a callable that returns a reference, so each test works on
  // the fixture's own object. Leaving out the entity passes empty text.
  ObjectRef Login(const Text& user, const Text& password, const Text& entity = Text()) {
    return LoginIdp([this]() -> settings::clsConfig& { return config; }, user, password, entity);
  }

  // The error Login raises; a failure when it raises none.
  std::optional<AutomationError> LoginError(const Text& user, const Text& password) {
    std::optional<AutomationError> error = testing::RaisedBy([&] { Login(user, password); });
    if (!error) ADD_FAILURE() << "no error";
    return error;
  }

  // Replies to the first post with `first`, to the second with `second`.
  static std::function<Text(const PostCall&)> Replies(Text first, Text second = FinalPage()) {
    // Both texts are captured by value because the returned function is called after the
    // parameters of Replies are gone.
    return [first, second](const PostCall& call) {
      return call.path == u"/sso/loginSPProvideLoginInfoServlet" ? first : second;
    };
  }

  // Must stay ahead of settings, whose initializer takes the log; members are built in declaration
  // order and destroyed in reverse.
  EventLog log;
  FakeSettingsScope settings{log};
  settings::clsConfig config;
};

TEST_F(LoginIdpTest, PostsTwiceAndReturnsTheFiveFieldsInOrder) {
  // Everything after "OK" is the request id, here " r-17 " with a blank on each side, and form
  // encoding turns those blanks into the plus signs of "ReqID=+r-17+" in the second body.
  FakeHttpScope http(log, Replies(u"OK r-17 "));
  const ObjectRef result = Login(u"alice", u"p@ss word", u"sp1");

  ASSERT_EQ(http.calls.size(), 2u);
  EXPECT_EQ(http.calls[0].host, u"sso.test");
  EXPECT_EQ(http.calls[0].port, 9443);
  EXPECT_EQ(http.calls[0].path, u"/sso/loginSPProvideLoginInfoServlet");
  EXPECT_EQ(http.calls[0].transport, outside::Transport::kTls);
  EXPECT_EQ(http.calls[0].body,
            u"ReqID=&act=&signedInfo=&needAuth=&kickout=N&entityId=sp1&assertHashType=3"
            u"&name=alice&password=p%40ss+word&authCode=&ydname=&ydpassword=");
  EXPECT_EQ(http.calls[1].path, u"/idpSSO");
  // The request id is kept exactly, blanks included, and replaces the first
  // "ReqID" in place.
  EXPECT_EQ(http.calls[1].body,
            u"ReqID=+r-17+&act=&signedInfo=&needAuth=&kickout=N&entityId=sp1&assertHashType=3"
            u"&name=alice&password=p%40ss+word&authCode=&ydname=&ydpassword=");

  ASSERT_EQ(outside::ItemCount(*result), 5);
  const std::pair<const char16_t*, const char16_t*> expected[] = {{u"SAMLResponse", u"PHNhbWw+"},
                                                                  {u"ssoToken", u"tok"},
                                                                  {u"checkTime", u"20261221"},
                                                                  {u"cipherCode", u"cc"},
                                                                  {u"iv", u"0011"}};
  // NameAt counts from 1 while the array counts from 0, hence expected[i - 1]. Checking names by
  // position proves the order, which looking up values by name alone would not.
  for (int32_t i = 1; i <= 5; ++i) {
    EXPECT_EQ(outside::NameAt(*result, i), expected[i - 1].first);
    EXPECT_EQ(outside::GetItem(*result, expected[i - 1].first), Variant(expected[i - 1].second));
  }
}

TEST_F(LoginIdpTest, ReadsSsoUrlAfreshBeforeEachPost) {
  FakeHttpScope http(log, [this](const PostCall& call) -> Text {
    if (call.path == u"/idpSSO") return FinalPage();
    // Runs while the first post is being answered, so the new address can only affect the second
    // one. A URL read once and kept would send both posts to sso.test.
    settings.values[{u"Profile", u"SSOUrl"}] = u"http://other:81";
    return u"OK1";
  });
  Login(u"u", u"p");
  ASSERT_EQ(http.calls.size(), 2u);
  EXPECT_EQ(http.calls[0].host, u"sso.test");
  EXPECT_EQ(http.calls[1].host, u"other");
  EXPECT_EQ(http.calls[1].port, 81);
  EXPECT_EQ(http.calls[1].transport, outside::Transport::kPlain);
}

TEST_F(LoginIdpTest, OkAloneGivesAnEmptyRequestIdAndAnOmittedEntityIdIsEmpty) {
  // With nothing after "OK" the request id is empty, yet the login still goes on to the second
  // post.
  FakeHttpScope http(log, Replies(u"OK"));
  Login(u"u", u"p");
  ASSERT_EQ(http.calls.size(), 2u);
  EXPECT_TRUE(http.calls[1].body.starts_with(u"ReqID=&"));
  EXPECT_NE(http.calls[0].body.find(u"&entityId=&"), Text::npos);
}

TEST_F(LoginIdpTest, RefusalsRaiseTheirMessages) {
  const Text network = u"您的计算机不能正常访问晨帆网，请检查您的网络是否正常:";
  const std::pair<Text, Text> cases[] = {
      {u"notActivateYet", u"账号尚未激活。"},
      {u"notAuditYet", u"账号尚未审核。"},
      {u"CompanyExpired", u"账号已过期。"},
      {u"userLocked", u"账号被锁定。"},
      {u"wrongPassword", u"用户名或者密码错误。"},
      {u"userNotFound", u"用户名或者密码错误。"},
      {u"wrongPassword ", network + u"wrongPassword "},
      {u"WRONGPASSWORD", network + u"WRONGPASSWORD"},
      {u"ok123", network + u"ok123"},
      {u"", network},
      {u"<html>502 Bad Gateway</html>", network + u"<html>502 Bad Gateway</html>"},
  };
  for (const auto& [reply, description] : cases) {
    SCOPED_TRACE(ToUtf8(reply));
    FakeHttpScope http(log, Replies(reply));
    if (const std::optional<AutomationError> e = LoginError(u"u", u"pass-word")) {
      EXPECT_EQ(e->number(), 5);
      EXPECT_EQ(e->source(), u"qnLogin.clsSSO.loginIDP");
      EXPECT_EQ(e->description(), description);
      EXPECT_EQ(e->hresult(), 0x800A0005u);
    }
    EXPECT_EQ(http.calls.size(), 1u);
  }
}

TEST_F(LoginIdpTest, ErrorReportPageFailsBeforeAnyFieldIsRead) {
  const Text page =
      u"<html><head><title>HTTP Status 500 \u2013 Internal\nError</title></head>"
      u"<body><h3>Error report</h3>" +
      FinalPage() + u"</body></html>";
  FakeHttpScope http(log, Replies(u"OKid", page));
  LoggingProgIdScope dictionaries(log, outside::kDictionaryProgId, "dict",
                                  outside::NewKeyedDictionary);
  const std::optional<AutomationError> e = LoginError(u"u", u"pass-word");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->number(), 5);
  EXPECT_EQ(e->source(), u"qnLogin.clsSSO.loginIDP");
  EXPECT_EQ(e->description(), u"登录到IDP失败:HTTP Status 500 \u2013 Internal Error");
  // Only the request dictionary was made, and it is gone.
  EXPECT_EQ(std::count(log.begin(), log.end(), "dict created"), 1);
  EXPECT_EQ(log.back(), "dict released");
}

// Only "Error report" written so marks the error page; the same words in
// another case, or cut, are page text like any other.
TEST_F(LoginIdpTest, OnlyTheExactWordsMarkTheErrorPage) {
  // The flag tells whether the words must be taken as the error page. In "error reportError
  // report" the first pair differs in case and the second still matches, so the search must not
  // stop at a near miss.
  const std::pair<const char16_t*, bool> cases[] = {
      {u"<h3>Error report</h3>", true},  {u"Error reportError report", true},
      {u"<h3>error report</h3>", false}, {u"<h3>ERROR REPORT</h3>", false},
      {u"<h3>Error Report</h3>", false}, {u"<h3>Error repor</h3>", false},
      {u"<h3>Errorreport</h3>", false},  {u"error reportError report", true},
  };
  for (const auto& [words, error_page] : cases) {
    SCOPED_TRACE(ToUtf8(words));
    // The complete final page follows the words, so a text that is not the marker must still give
    // a login with five fields.
    FakeHttpScope http(log, Replies(u"OKid", Text(words) + FinalPage()));
    if (error_page) {
      const std::optional<AutomationError> e = LoginError(u"u", u"p");
      ASSERT_TRUE(e);
      EXPECT_TRUE(e->description().starts_with(u"登录到IDP失败:"));
    } else {
      EXPECT_EQ(outside::ItemCount(*Login(u"u", u"p")), 5);
    }
  }
}

TEST_F(LoginIdpTest, MessagesBuiltFromServerTextNeverRepeatThePassword) {
  {
    // The reply is no known refusal, so it is copied into the general message. The mask has eight
    // asterisks although the password has nine characters, so its length tells nothing about the
    // password.
    FakeHttpScope http(log, Replies(u"bad secret-pw here"));
    const std::optional<AutomationError> e = LoginError(u"u", u"secret-pw");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->description().find(u"secret-pw"), Text::npos);
    EXPECT_NE(e->description().find(u"bad ******** here"), Text::npos);
  }
  FakeHttpScope http(log, Replies(u"OK", u"<title>Error report for secret-pw</title>"));
  const std::optional<AutomationError> e = LoginError(u"u", u"secret-pw");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->description(), u"登录到IDP失败:Error report for ********");
}

// A server that echoes the request it received, escaped for HTML or as the
// form body carried it, on both paths that put server text in a message.
TEST_F(LoginIdpTest, EscapedEchoesOfThePasswordAreMaskedToo) {
  const Text password = u"a b&<c";
  // Three spellings of "a b&<c": HTML entities with &#32; for the blank, percent escapes with %20
  // and a lower-case %3c, and the form encoding with + and %3C. Masking just the plain text or the
  // exact posted form would let the others through.
  for (const Text echo : {u"a&#32;b&amp;&lt;c", u"a%20b%26%3cc", u"a+b%26%3Cc"}) {
    SCOPED_TRACE(ToUtf8(echo));
    {
      FakeHttpScope http(log, Replies(u"bad " + echo));
      if (const std::optional<AutomationError> e = LoginError(u"u", password)) {
        EXPECT_TRUE(e->description().ends_with(u"bad ********")) << ToUtf8(e->description());
      }
    }
    FakeHttpScope http(log, Replies(u"OK", u"<title>Error report: " + echo + u"</title>"));
    if (const std::optional<AutomationError> e = LoginError(u"u", password)) {
      EXPECT_EQ(e->description(), u"登录到IDP失败:Error report: ********");
    }
  }
}

// A JSON reply escapes what it echoes; a password too short to search for
// without hitting ordinary text leaves the server's text out altogether.
TEST_F(LoginIdpTest, ServerTextIsMaskedInItsJsonSpellingOrLeftOutForAShortPassword) {
  const Text left_out = kServerTextLeftOut;
  struct Case {
    Text password;
    Text echo;
    Text shown;
  };
  const Case cases[] = {
      {u"a\"b\\c/d", u"{\"pw\":\"a\\\"b\\\\c\\/d\"}", u"{\"pw\":\"********\"}"},
      {u"p\u00e9w\U0001F600", u"[\"p\\u00E9w\\ud83d\\uDE00\"]", u"[\"********\"]"},
      {u"pass", u"\\u0070\\u0061ss", u"********"},
      {u"p\u00e9w\U0001F600", u"p\u00e9w\\ud83d", u"p\u00e9w\\ud83d"},
      {u"c", u"connection refused", left_out},
      {u"0", u"127.0.0.1", left_out},
      {u"ab\U0001F600", u"nothing of it", left_out},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.password + u" in " + c.echo));
    {
      FakeHttpScope http(log, Replies(c.echo));
      const std::optional<AutomationError> e = LoginError(u"u", c.password);
      ASSERT_TRUE(e);
      EXPECT_EQ(e->description(),
                u"您的计算机不能正常访问晨帆网，请检查您的网络是否正常:" + c.shown);
    }
    FakeHttpScope http(log, Replies(u"OK", u"Error report " + c.echo));
    const std::optional<AutomationError> e = LoginError(u"u", c.password);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->description(),
              u"登录到IDP失败:" + (c.shown == left_out ? c.shown : u"Error report " + c.shown));
  }
}

TEST_F(LoginIdpTest, MissingFieldOnTheFinalPageRaisesInvalidArgument) {
  Text page = FinalPage();
  // "IVX" in quotes does not match the quoted name "iv" even when case is ignored, so just this
  // one field is missing.
  page.replace(page.find(u"\"iv\""), 4, u"\"IVX\"");
  FakeHttpScope http(log, Replies(u"OK", page));
  const std::optional<AutomationError> e = LoginError(u"u", u"p");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->number(), 5);
  // The error keeps the source it was raised with; refusals and error pages carry
  // qnLogin.clsSSO.loginIDP instead.
  EXPECT_EQ(e->source(), u"QNAGENT");
}

TEST_F(LoginIdpTest, ReleasesTheRequestDictionaryOnEveryExit) {
  const std::pair<const char*, std::function<Text(const PostCall&)>> cases[] = {
      {"success", Replies(u"OK")},
      {"refused", Replies(u"userLocked")},
      {"second post fails",
       [](const PostCall& call) -> Text {
         if (call.path == u"/idpSSO") throw testing::FakeError();
         return u"OK";
       }},
  };
  for (const auto& [name, replies] : cases) {
    SCOPED_TRACE(name);
    log.clear();
    std::weak_ptr<Object> request;
    LoggingProgIdScope dictionaries(log, outside::kDictionaryProgId, "dict",
                                    outside::NewKeyedDictionary);
    FakeHttpScope http(log, replies);
    ObjectRef result;
    testing::RaisedBy([&] { result = Login(u"u", u"p"); });
    const auto created = std::count(log.begin(), log.end(), "dict created");
    const auto released = std::count(log.begin(), log.end(), "dict released");
    EXPECT_EQ(released, created - (result ? 1 : 0));
  }
}

TEST_F(LoginIdpTest, SettingsErrorsPassThroughBeforeAnyPost) {
  EventLog failing_log;
  FakeSettingsScope failing(failing_log, {.fail_set_path = true});
  settings::clsConfig fresh;
  FakeHttpScope http(log);
  EXPECT_EQ(testing::ErrorNumberOf([&] {
              LoginIdp([&]() -> settings::clsConfig& { return fresh; }, u"u", u"p", u"");
            }),
            77);
  EXPECT_TRUE(http.calls.empty());
}

}  // namespace
}  // namespace qnagent::web
