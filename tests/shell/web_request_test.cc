/*
 * Runs WebRequest against in-memory HTTP and settings components and checks what it creates, what
 * it sends and how it fails. The fakes write each creation, call and release into the fixture's
 * log, and tests count those entries. A login makes two posts, so canned replies are chosen by the
 * path of the call. Folder tests use fresh threads, because a thread records its folder once, when
 * its first WebRequest starts it.
 */
#include "qnagent/web_request.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "automation/module_state.h"
#include "qnagent/dictionary.h"
#include "support/fake_components.h"
#include "support/raised_error.h"

namespace qnagent {
namespace {

using testing::EventLog;
using testing::FakeHttpScope;
using testing::FakeSettingsScope;
using testing::PostCall;

// Builds the page that ends a good login: five hidden inputs, each valued "v-" plus its own name,
// so a test can tell which field a value came from.
Text FinalPage() {
  Text page;
  for (const char16_t* name : {u"SAMLResponse", u"ssoToken", u"checkTime", u"cipherCode", u"iv"}) {
    page += u"<input type=\"hidden\" name=\"" + Text(name) + u"\" value=\"v-" + name + u"\">";
  }
  return page;
}

// Serves both posts of a login: /idpSSO gets the final page, and any other path gets OKreq, the
// reply that lets the login go on.
Text Replies(const PostCall& call) {
  return call.path == u"/idpSSO" ? FinalPage() : Text(u"OKreq");
}

// Runs `body` on a thread of its own, where the component starts afresh.
template <class Body>
void OnNewThread(Body body) {
  // Joining here keeps what the body captured by reference alive while it runs, and ends its
  // checks before the caller changes the folder again.
  std::thread(body).join();
}

class WebRequestTest : public ::testing::Test {
 protected:
  // Must stay above settings, which holds a reference to it: the log is then built first and
  // destroyed last.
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
  // The fake reads this map when asked, so the host sso.test in the recorded calls shows that the
  // address came from the settings.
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
  // The inner block has ended, so both objects are gone while the log is still there to count.
  EXPECT_EQ(std::count(log.begin(), log.end(), "ini released"), 2);
  // Two logins of two posts each.
  ASSERT_EQ(http.calls.size(), 4u);
  for (const PostCall& call : http.calls) EXPECT_EQ(call.host, u"sso.test");
}

TEST_F(WebRequestTest, TwoArgumentLoginSendsAnEmptyEntityIdAndReturnsTheFields) {
  FakeHttpScope http(log, Replies);
  WebRequest request;
  const ObjectRef result = request.loginIDP(u"u", u"p");
  EXPECT_NE(http.calls.at(0).body.find(u"&entityId=&"), Text::npos);
  ASSERT_EQ(ItemCount(*result), 5);
  // Positions count from 1 and follow the page, where ssoToken is the second input.
  EXPECT_EQ(NameAt(*result, 2), u"ssoToken");
  EXPECT_EQ(GetItem(*result, u"ssoToken"), Variant(u"v-ssoToken"));
}

TEST_F(WebRequestTest, AFailedCallLeavesTheObjectUsable) {
  // Captured by reference, so clearing it later changes the replies of the fake already installed,
  // and the same request object is tried before and after.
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
  // Set on this thread but seen by threads started later: the choice is shared, the recorded
  // folder is per thread.
  UseSettingsFolder(u"/srv/qnagent-settings");
  OnNewThread([] {
    WebRequest request;
    EXPECT_EQ(automation::AppPath(), u"/srv/qnagent-settings");
    UseSettingsFolder(u"/elsewhere");
    WebRequest later;  // the thread has started: its folder stays
    EXPECT_EQ(automation::AppPath(), u"/srv/qnagent-settings");
  });
  // Brings back the default, so tests that run later in this process do not inherit the folder
  // chosen above.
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
  // With two items, position 3 is past the end and raises error 9, whereas a missing name just
  // gives an empty Variant.
  EXPECT_EQ(testing::ErrorNumberOf([&] { NameAt(*dictionary, 3); }), 9);
}

// What a login's failure means for a retry, from the replies that cause it.
TEST_F(WebRequestTest, CauseOfTellsARefusedAccountFromAServerFailure) {
  struct Case {
    Text first_reply;
    Text final_page;
    ErrorCause cause;
  };
  const Case cases[] = {
      {u"userLocked", u"", ErrorCause::kAccountRefused},
      {u"wrongPassword", u"", ErrorCause::kAccountRefused},
      {u"maintenance", u"", ErrorCause::kServer},
      {u"OKreq", u"<h1>Error report</h1>", ErrorCause::kServer},
      // A final page without the fields: the platform's own error 5.
      {u"OKreq", u"<p>no fields</p>", ErrorCause::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.first_reply + u" " + c.final_page));
    // Installed anew for each row, because the reply reads that row's texts through c.
    FakeHttpScope http(log, [&](const PostCall& call) -> Text {
      return call.path == u"/idpSSO" ? c.final_page : c.first_reply;
    });
    WebRequest request;
    const auto error = testing::RaisedBy([&] { request.loginIDP(u"u", u"p"); });
    ASSERT_TRUE(error) << "loginIDP succeeded";
    EXPECT_EQ(CauseOf(*error), c.cause) << error->what();
  }
}

}  // namespace
}  // namespace qnagent
