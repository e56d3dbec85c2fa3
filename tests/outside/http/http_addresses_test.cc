// Addresses as users write them: what PostData puts on the wire for each
// (request target bytes, Host header, port), against servers on loopback.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outside/built_in_components.h"
#include "outside/common/keyed_dictionary.h"
#include "outside/http/http_post_limits.h"
#include "qnagent/automation_error.h"
#include "support/local_servers.h"
#include "support/raised_error.h"
#include "support/request_targets.h"
#include "support/scoped_env.h"
#include "web/post_data.h"

namespace qnagent {
namespace {

using testing::ScopedEnv;

class LocalServer : public testing::LocalServer {
 public:
  using testing::LocalServer::LocalServer;
  ~LocalServer() { outside::CloseIdleHttpConnections(); }
};

LocalServer::Handler Ok() {
  return [](const httplib::Request&, httplib::Response& response) {
    response.set_content("ok", "text/plain");
  };
}

class HttpAddressesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    outside::RegisterBuiltInComponents();
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      cleared_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
  }

  // The error PostData raises for `url`, or number 0.
  static AutomationError PostError(const std::u16string& url) {
    return testing::RaisedBy([&] { web::PostData(url, ObjectRef()); })
        .value_or(AutomationError(0, u"", u""));
  }

  std::vector<std::unique_ptr<ScopedEnv>> cleared_;
};

TEST_F(HttpAddressesTest, PathsGoOutEncodedOnlyWhereTheyCannotGoAsWritten) {
  LocalServer server(Ok());
  const std::u16string base = u"http://127.0.0.1:" + FromUtf8(std::to_string(server.port()));
  std::vector<testing::RequestTarget> cases(testing::kRequestTargets.begin(),
                                            testing::kRequestTargets.end());
  cases.push_back({u"/+=&;,!$*():@~", "/+=&;,!$*():@~"});
  for (const testing::RequestTarget& c : cases) {
    SCOPED_TRACE(ToUtf8(c.written));
    EXPECT_EQ(web::PostData(base + c.written, ObjectRef()).ToText(), u"ok");
    const std::vector<testing::SeenRequest> seen = server.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().target, c.on_the_wire);
    EXPECT_EQ(seen.back().header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  }
}

TEST_F(HttpAddressesTest, AnIpv6LiteralEndsAtItsBracketAndItsPortFollows) {
  testing::LocalServerOptions options;
  options.bind_address = "::1";
  LocalServer server(Ok(), options);
  const std::string port = std::to_string(server.port());
  EXPECT_EQ(web::PostData(FromUtf8("http://[::1]:" + port + "/v6 path?a=1"), ObjectRef()).ToText(),
            u"ok");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/v6%20path?a=1");
  EXPECT_EQ(server.requests()[0].header("Host"), "[::1]:" + port);
}

TEST_F(HttpAddressesTest, AnInternationalHostNameGoesOutInItsAsciiForm) {
  // Through a proxy the request line carries the host as sent, with no name
  // to look up on this machine.
  testing::RawReplyServer proxy("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  ScopedEnv http_proxy("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
  EXPECT_EQ(web::PostData(u"http://B\u00fccher.example/a b", ObjectRef()).ToText(), u"ok");
  EXPECT_EQ(web::PostData(u"http://\u4f8b\u5b50.\u6d4b\u8bd5:8080/", ObjectRef()).ToText(), u"ok");
  const std::vector<std::string> requests = proxy.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].starts_with("POST http://xn--bcher-kva.example/a%20b HTTP/1.1\r\n"))
      << requests[0];
  EXPECT_NE(requests[0].find("\r\nHost: xn--bcher-kva.example\r\n"), std::string::npos)
      << requests[0];
  EXPECT_TRUE(requests[1].starts_with("POST http://xn--fsqu00a.xn--0zwm56d:8080/ HTTP/1.1\r\n"))
      << requests[1];
  EXPECT_NE(requests[1].find("\r\nHost: xn--fsqu00a.xn--0zwm56d:8080\r\n"), std::string::npos)
      << requests[1];
}

TEST_F(HttpAddressesTest, WhatCouldAlterTheRequestIsStillRefused) {
  const std::vector<std::u16string> urls = {
      u"http://127.0.0.1/a\r\nHost: evil.example",
      u"http://127.0.0.1/a\tb",
      u"http://127.0.0.1/a\x7f",
      u"http://127.0.0.1/a\u0085",
      std::u16string(u"http://127.0.0.1/a\0b", 20),
      u"http://\u4f8b\u5b50\n.example/",
      u"http://[::1]evil.example/",
  };
  for (const std::u16string& url : urls) {
    SCOPED_TRACE(ToUtf8(url));
    EXPECT_EQ(PostError(url).number(), 1001);
  }
}

TEST_F(HttpAddressesTest, AnAddressTooLongToSendSaysSo) {
  // The worst case for the HTTP library's head: through a proxy (the request
  // line carries the whole address) with the largest body it puts in the
  // head too. The address is counted as "https://" + host + ":65535" + path.
  testing::RawReplyServer proxy("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  ScopedEnv http_proxy("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
  const ObjectRef form = outside::NewKeyedDictionary();
  outside::PutItem(*form, u"a", Text((64u << 10) - 3, u'x'));
  constexpr size_t kLimit = (1u << 20) - (65u << 10);
  const size_t at_limit = kLimit - 8 - 9 - 6;  // the path's length at the limit
  struct Case {
    size_t path_length;
    bool sent;
  };
  const Case cases[] = {
      {at_limit, true},        {at_limit + 1, false}, {(1u << 20) + 1, false},
      {(3u << 20) + 5, false}, {10u << 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path_length);
    const std::u16string url = u"http://127.0.0.1/" + std::u16string(c.path_length - 1, u'a');
    const size_t requests_before = proxy.requests().size();
    if (c.sent) {
      EXPECT_EQ(web::PostData(url, form).ToText(), u"ok");
      ASSERT_EQ(proxy.requests().size(), requests_before + 1);
      EXPECT_TRUE(proxy.requests().back().starts_with("POST http://127.0.0.1/aaa"));
      continue;
    }
    const auto error = testing::RaisedBy([&] { web::PostData(url, form); });
    ASSERT_TRUE(error) << "posted";
    EXPECT_EQ(error->number(), 1001);
    EXPECT_EQ(ToUtf8(error->description()),
              "POST to 127.0.0.1:80 failed: the address is too long (over " +
                  std::to_string(kLimit) + " bytes as sent)");
    EXPECT_EQ(proxy.requests().size(), requests_before);
  }
}

TEST_F(HttpAddressesTest, TheAuthorityEndsAtThePathOrTheQueryAndHoldsNoAtSign) {
  LocalServer first(Ok());
  LocalServer second(Ok());
  const std::string one = std::to_string(first.port());
  const std::string two = std::to_string(second.port());
  EXPECT_EQ(web::PostData(FromUtf8("http://127.0.0.1:" + one + "?x=1"), ObjectRef()).ToText(),
            u"ok");
  ASSERT_EQ(first.requests().size(), 1u);
  EXPECT_EQ(first.requests()[0].target, "/?x=1");
  // A standard parser sends these to the second server, the split to the
  // first: neither gets them.
  const std::string refused[] = {
      "http://127.0.0.1:" + one + "@localhost:" + two + "/p",
      "http://127.0.0.1:" + one + "@127.0.0.1:" + two,
      "http://user:pw@127.0.0.1:" + two + "/p",
  };
  for (const std::string& url : refused) {
    SCOPED_TRACE(url);
    const AutomationError error = PostError(FromUtf8(url));
    EXPECT_EQ(error.number(), 1001);
    EXPECT_EQ(ToUtf8(error.description()).find("pw"), std::string::npos);
  }
  EXPECT_EQ(first.requests().size(), 1u);
  EXPECT_TRUE(second.requests().empty());
}

}  // namespace
}  // namespace qnagent
