#include "qnagent/web_request.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "automation/module_state.h"
#include "qnagent/dictionary.h"
#include "support/fake_components.h"

namespace qnagent {
namespace {

using testing::EventLog;
using testing::FakeHttpScope;
using testing::FakeSettingsScope;
using testing::PostCall;

Text FinalPage() {
  Text page;
  for (const char16_t* name : {u"SAMLResponse", u"ssoToken", u"checkTime", u"cipherCode", u"iv"}) {
    page += u"<input type=\"hidden\" name=\"" + Text(name) + u"\" value=\"v-" + name + u"\">";
  }
  return page;
}

Text Replies(const PostCall& call) {
  return call.path == u"/idpSSO" ? FinalPage() : Text(u"OKreq");
}

// Runs `body` on a thread of its own, where the component starts afresh.
template <class Body>
void OnNewThread(Body body) {
  std::thread(body).join();
}

class WebRequestTest : public ::testing::Test {
 protected:
  EventLog log;
  FakeSettingsScope settings{log};
};

TEST_F(WebRequestTest, OnlyLoginTouchesTheSettings) {
  FakeHttpScope http(log, Replies);
  WebRequest request;
  ObjectRef fields = NewDictionary();
  PutItem(*fields, u"k", Variant(u"v"));
  request.PostData(u"http://h/p", fields);
  Text a = u"x/", b = u"/y";
  EXPECT_EQ(request.addUrl(a, b), u"x/y");
  EXPECT_EQ(std::count(log.begin(), log.end(), "ini created"), 0);

  request.loginIDP(u"u", u"p");
  request.loginIDP(u"u", u"p");
  EXPECT_EQ(std::count(log.begin(), log.end(), "ini created"), 1);  // one clsConfig, kept
}

TEST_F(WebRequestTest, EachObjectOwnsItsSettingsAndReleasesThem) {
  settings.values[{u"Profile", u"SSOUrl"}] = u"https://sso.test";
  FakeHttpScope http(log, Replies);
  {
    WebRequest first;
    WebRequest second;
    first.loginIDP(u"u", u"p");
    second.loginIDP(u"u", u"p");
    EXPECT_EQ(std::count(log.begin(), log.end(), "ini created"), 2);
    EXPECT_EQ(std::count(log.begin(), log.end(), "ini released"), 0);
  }
  EXPECT_EQ(std::count(log.begin(), log.end(), "ini released"), 2);
  ASSERT_EQ(http.calls.size(), 4u);
  for (const PostCall& call : http.calls) EXPECT_EQ(call.host, u"sso.test");
}

TEST_F(WebRequestTest, TwoArgumentLoginSendsAnEmptyEntityIdAndReturnsTheFields) {
  FakeHttpScope http(log, Replies);
  WebRequest request;
  const ObjectRef result = request.loginIDP(u"u", u"p");
  EXPECT_NE(http.calls.at(0).body.find(u"&entityId=&"), Text::npos);
  ASSERT_EQ(ItemCount(*result), 5);
  EXPECT_EQ(NameAt(*result, 2), u"ssoToken");
  EXPECT_EQ(GetItem(*result, u"ssoToken"), Variant(u"v-ssoToken"));
}

TEST_F(WebRequestTest, AFailedCallLeavesTheObjectUsable) {
  bool fail = true;
  FakeHttpScope http(log, [&](const PostCall& call) -> Text {
    if (fail) throw testing::FakeError();
    return Replies(call);
  });
  WebRequest request;
  EXPECT_THROW(request.PostData(u"http://h/", nullptr), AutomationError);
  EXPECT_THROW(request.loginIDP(u"u", u"p"), AutomationError);
  fail = false;
  EXPECT_EQ(request.PostData(u"http://h/", nullptr), Variant(u"OKreq"));
  EXPECT_EQ(ItemCount(*request.loginIDP(u"u", u"p", u"sp")), 5);
}

TEST(ModuleStartTest, RecordsTheComponentsFolderOrTheChosenOnePerThread) {
  const auto program_folder = std::filesystem::canonical("/proc/self/exe").parent_path();
  OnNewThread([&] {
    WebRequest request;
    EXPECT_EQ(automation::AppPath(), FromUtf8(program_folder.string()));
  });
  UseSettingsFolder(u"/srv/qnagent-settings");
  OnNewThread([] {
    WebRequest request;
    EXPECT_EQ(automation::AppPath(), u"/srv/qnagent-settings");
    UseSettingsFolder(u"/elsewhere");
    WebRequest later;  // the thread has started: its folder stays
    EXPECT_EQ(automation::AppPath(), u"/srv/qnagent-settings");
  });
  UseSettingsFolder(u"");
  OnNewThread([&] {
    WebRequest request;
    EXPECT_EQ(automation::AppPath(), FromUtf8(program_folder.string()));
  });
}

TEST(DictionaryTest, KeepsFirstPutOrderAndReplacesInPlace) {
  const ObjectRef dictionary = NewDictionary();
  EXPECT_EQ(ItemCount(*dictionary), 0);
  PutItem(*dictionary, u"ReqID", Variant(u""));
  PutItem(*dictionary, u"name", Variant(u"alice"));
  PutItem(*dictionary, u"ReqID", Variant(u"r1"));
  EXPECT_EQ(ItemCount(*dictionary), 2);
  EXPECT_EQ(NameAt(*dictionary, 1), u"ReqID");
  EXPECT_EQ(GetItem(*dictionary, u"ReqID"), Variant(u"r1"));
  EXPECT_EQ(GetItem(*dictionary, u"missing"), Variant());
  EXPECT_EQ(GetItem(*dictionary, u"reqid"), Variant());  // keys compare exactly
  try {
    NameAt(*dictionary, 3);
    FAIL();
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.number(), 9);
  }
}

}  // namespace
}  // namespace qnagent
