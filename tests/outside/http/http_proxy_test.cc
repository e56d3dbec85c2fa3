// Posts through a forward proxy named by the environment (https_proxy,
// http_proxy, no_proxy), against a proxy and servers on loopback, and what
// an error says when the proxy itself fails.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outside/built_in_components.h"
#include "outside/http/http_post_limits.h"
#include "outside/http/http_proxy_environment.h"
#include "qnagent/automation_error.h"
#include "qnagent/http_options.h"
#include "qnagent/web_request.h"
#include "support/local_servers.h"
#include "support/raised_error.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/test_idp.h"
#include "support/test_proxy.h"
#include "web/post_data.h"

namespace qnagent {
namespace {

using testing::ScopedEnv;
using testing::TestProxy;

constexpr const char* kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

class HttpProxyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::TestIdpOptions options;
    options.keep_alive = true;
    idp_ = new testing::TestIdp(options);
    folder_ = new testing::TempFolder("qnagent-proxy");
    std::ofstream(folder_->path() / "config.ini")
        << "[Profile]\nSSOUrl=" << idp_->base_url() << "\n";
    UseSettingsFolder(FromUtf8(folder_->path().string()));
  }
  static void TearDownTestSuite() {
    outside::CloseIdleHttpConnections();
    delete idp_;
    delete folder_;
  }

  void SetUp() override {
    outside::RegisterBuiltInComponents();
    for (const char* name : kProxyVariables) {
      env_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
    env_.push_back(std::make_unique<ScopedEnv>("SSL_CERT_FILE", idp_->ca_file()));
  }
  void TearDown() override { outside::CloseIdleHttpConnections(); }

  void SetEnv(const char* name, const std::string& value) {
    env_.push_back(std::make_unique<ScopedEnv>(name, value));
  }

  // The error PostData raises for `url`; a failure when it succeeds.
  static AutomationError PostError(const std::string& url) {
    const auto error = testing::RaisedBy([&] { web::PostData(FromUtf8(url), ObjectRef()); });
    if (!error) ADD_FAILURE() << "posted to " << url;
    return error.value_or(AutomationError(0, u"", u""));
  }

  static bool LogsIn() {
    WebRequest request;
    try {
      request.loginIDP(u"demo", u"demo-pass-2026");
      return true;
    } catch (const AutomationError& error) {
      ADD_FAILURE() << error.what();
      return false;
    }
  }

  static testing::TestIdp* idp_;
  static testing::TempFolder* folder_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

testing::TestIdp* HttpProxyTest::idp_ = nullptr;
testing::TempFolder* HttpProxyTest::folder_ = nullptr;

TEST_F(HttpProxyTest, ALoginGoesThroughTheProxyHttpsProxyNames) {
  for (const char* variable : {"https_proxy", "HTTPS_PROXY", "all_proxy"}) {
    SCOPED_TRACE(variable);
    TestProxy proxy;
    ScopedEnv named(variable, proxy.url());
    idp_->clear_requests();
    EXPECT_TRUE(LogsIn());
    EXPECT_EQ(idp_->requests().size(), 2u);
    // Both posts of the login share one tunnel.
    EXPECT_EQ(proxy.log(), std::vector<std::string>{
                               "CONNECT 127.0.0.1:" + std::to_string(idp_->port()) + " HTTP/1.1"});
    outside::CloseIdleHttpConnections();
  }
}

TEST_F(HttpProxyTest, NoProxyListsHostsThatGoDirect) {
  TestProxy proxy;
  SetEnv("https_proxy", proxy.url());
  for (const char* list :
       {"127.0.0.1", "localhost,127.0.0.0/8", "*", " other.example , 127.0.0.1"}) {
    SCOPED_TRACE(list);
    ScopedEnv no_proxy("NO_PROXY", list);
    EXPECT_TRUE(LogsIn());
    outside::CloseIdleHttpConnections();
  }
  EXPECT_TRUE(proxy.log().empty()) << proxy.log().front();
}

// Each post reads the variables again: a changed list, or another host
// under the same list, decides the very next post.
TEST_F(HttpProxyTest, EachPostDecidesByTheListAndHostOfThatPost) {
  TestProxy proxy;
  SetEnv("https_proxy", proxy.url());
  const std::string port = std::to_string(idp_->port());
  struct Step {
    const char* no_proxy;
    const char* host;
    bool through_proxy;
  };
  const Step steps[] = {
      {"127.0.0.1", "127.0.0.1", false}, {"other.example", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.1", false}, {"localhost", "127.0.0.1", true},
      {"localhost", "localhost", false}, {"localhost", "127.0.0.1", true},
  };
  size_t tunnels = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.no_proxy) + " " + step.host);
    ScopedEnv no_proxy("no_proxy", step.no_proxy);
    // Whether the post itself succeeds does not matter, only its route.
    try {
      web::PostData(FromUtf8("https://" + std::string(step.host) + ":" + port + "/"), ObjectRef());
    } catch (const AutomationError&) {
    }
    outside::CloseIdleHttpConnections();
    if (step.through_proxy) ++tunnels;
    EXPECT_EQ(proxy.log().size(), tunnels);
  }
}

TEST_F(HttpProxyTest, PlainHttpGoesThroughHttpProxyInAbsoluteForm) {
  testing::LocalServer server([](const httplib::Request&, httplib::Response& response) {
    response.set_content("through", "text/plain");
  });
  TestProxy proxy;
  SetEnv("http_proxy", proxy.url());
  // Only the lower-case name counts for http: a CGI program gets
  // HTTP_PROXY from a request's "Proxy:" header.
  SetEnv("HTTP_PROXY", "http://127.0.0.1:1");
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/form?a=1";
  std::vector<std::string> trace;
  SetHttpTrace([&](std::string_view line) { trace.emplace_back(line); });
  EXPECT_EQ(web::PostData(FromUtf8(url), ObjectRef()).ToText(), u"through");
  SetHttpTrace(nullptr);
  outside::CloseIdleHttpConnections();
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_NE(trace[0].find(" via proxy " + proxy.url() + " "), std::string::npos) << trace[0];
  EXPECT_EQ(proxy.log(), std::vector<std::string>{"POST " + url + " HTTP/1.1"});
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/form?a=1");
}

TEST_F(HttpProxyTest, AFailingProxyIsNamedAsTheFailure) {
  const int closed = testing::ClosedLoopbackPort();
  TestProxy refusing_407({.refuse_with = 407, .log_file = ""});
  TestProxy refusing_502({.refuse_with = 502, .log_file = ""});
  const std::string server = "127.0.0.1:" + std::to_string(idp_->port());
  struct Case {
    std::string proxy;
    std::string shown;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:" + std::to_string(closed), "http://127.0.0.1:" + std::to_string(closed),
       "connection refused"},
      {"http://user:secret@127.0.0.1:" + std::to_string(closed),
       "http://127.0.0.1:" + std::to_string(closed), "connection refused"},
      {refusing_407.url(), refusing_407.url(), "it answered 407 to CONNECT (it wants a login)"},
      {"127.0.0.1:" + std::to_string(refusing_502.port()),
       "http://127.0.0.1:" + std::to_string(refusing_502.port()), "it answered 502 to CONNECT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy);
    ScopedEnv https_proxy("https_proxy", c.proxy);
    const AutomationError error = PostError("https://" + server + "/x");
    EXPECT_EQ(error.number(), 1002);
    EXPECT_EQ(ToUtf8(error.description()),
              "POST to " + server + " failed: the proxy " + c.shown + " failed: " + c.cause);
    outside::CloseIdleHttpConnections();
  }
}

TEST_F(HttpProxyTest, NoPartOfAProxyPasswordReachesTheErrorOrTheTrace) {
  const std::string closed = std::to_string(testing::ClosedLoopbackPort());
  const std::string server = "127.0.0.1:" + std::to_string(idp_->port());
  const std::string named = "the proxy http://127.0.0.1:" + closed + " failed: connection refused";
  const std::string unparsed = "the proxy the environment names cannot be parsed";
  struct Case {
    std::string proxy;
    std::string cause;
  };
  const Case cases[] = {
      {"http:/user:s3cret@127.0.0.1:" + closed, named},
      {"http:///user:s3cret@127.0.0.1:" + closed, named},
      {"http://user:s3cret@127.0.0.1:" + closed + "/s3cret", named},
      {"//user:s3cret@127.0.0.1:" + closed, unparsed},
      {"http://user:s3/cret@127.0.0.1:" + closed, unparsed},
      {"http://user:s3?cret@127.0.0.1:" + closed, unparsed},
      {"http://user:s3#cret@127.0.0.1:" + closed, unparsed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy);
    ScopedEnv https_proxy("https_proxy", c.proxy);
    std::vector<std::string> trace;
    SetHttpTrace([&](std::string_view line) { trace.emplace_back(line); });
    const AutomationError error = PostError("https://" + server + "/x");
    SetHttpTrace(nullptr);
    outside::CloseIdleHttpConnections();
    EXPECT_EQ(error.number(), 1002);
    const std::string description = ToUtf8(error.description());
    EXPECT_TRUE(description.starts_with("POST to " + server + " failed: " + c.cause))
        << description;
    for (const std::string& shown : trace) {
      EXPECT_EQ(shown.find("s3"), std::string::npos) << shown;
      EXPECT_EQ(shown.find("cret"), std::string::npos) << shown;
    }
    EXPECT_EQ(description.find("s3"), std::string::npos) << description;
    EXPECT_EQ(description.find("cret"), std::string::npos) << description;
  }
}

TEST(NoProxyListTest, EntriesCoverTheirNamesAndAddresses) {
  struct Case {
    const char* list;
    const char* host;
    bool covered;
  };
  const Case cases[] = {
      {"example.com", "example.com", true},
      {"example.com", "www.EXAMPLE.com", true},
      {".example.com", "www.example.com", true},
      {".example.com", "example.com", true},
      {"example.com", "badexample.com", false},
      {"example.com", "example.com.evil", false},
      {"a.example,b.example", "b.example", true},
      {"a.example b.example", "b.example", true},
      {"*", "anything.example", true},
      {"", "example.com", false},
      {"10.0.0.0/8", "10.1.2.3", true},
      {"10.0.0.0/8", "11.1.2.3", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"::1", "[::1]", true},
      {"fd00::/8", "[fd12::1]", true},
      {"fd00::/8", "[fe80::1]", false},
      {"10.0.0.0/x", "10.0.0.1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outside::NoProxyCovers(c.list, c.host), c.covered) << c.list << " / " << c.host;
  }
}

TEST(ShownProxyTest, OnlySchemeHostAndPortShowAsTheLibraryParsesThem) {
  struct Case {
    const char* proxy;
    const char* shown;
  };
  const Case cases[] = {
      {"http://user:pw@proxy:3128", "http://proxy:3128"},
      {"HTTP://PROXY:3128", "http://PROXY:3128"},
      {"proxy:3128", "http://proxy:3128"},
      {"proxy", "http://proxy:1080"},
      {"https://[::1]", "https://[::1]:443"},
      {"socks5h://u:p@h", "socks5h://h:1080"},
      {"http://proxy:3128/a@b?c#d", "http://proxy:3128"},
      {"http:/user:s3cret@127.0.0.1:3128", "http://127.0.0.1:3128"},
      {"http:///user:s3cret@127.0.0.1:3128", "http://127.0.0.1:3128"},
      {"http://user:s3%2Fcr@127.0.0.1:3128", "http://127.0.0.1:3128"},
      {"http:user:s3cret@h:1", "http://h:1"},
      // What the library cannot parse, it does not use either.
      {"//user:s3cret@127.0.0.1:3128", ""},
      {"http://user:s3/cret@127.0.0.1:3128", ""},
      {"http://user:s3?cret@127.0.0.1:3128", ""},
      {"http://user:s3#cret@127.0.0.1:3128", ""},
      {"user:p@ss@proxy:3128/", ""},
      {"http://a b:1", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outside::ShownProxy(c.proxy), c.shown) << c.proxy;
  }
}

}  // namespace
}  // namespace qnagent
