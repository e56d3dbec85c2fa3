// The public HTTP options: the bounds a host sets for its thread, and the
// trace of each post, against real servers on loopback.
#include "qnagent/http_options.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "outside/built_in_components.h"
#include "outside/common/keyed_dictionary.h"
#include "outside/http/http_post_limits.h"
#include "outside/http/http_post_trace.h"
#include "qnagent/automation_error.h"
#include "support/local_servers.h"
#include "support/raised_error.h"
#include "support/scoped_env.h"
#include "web/post_data.h"

namespace qnagent {
namespace {

using std::chrono::milliseconds;
using testing::ScopedEnv;

// Closes the connection a post left open before the server stops, so it
// need not wait out its keep-alive time.
class LocalServer : public testing::LocalServer {
 public:
  using testing::LocalServer::LocalServer;
  ~LocalServer() { outside::CloseIdleHttpConnections(); }
};

// Every test leaves its thread with the defaults and no trace, whatever it set.
class HttpOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      cleared_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
  }
  void TearDown() override {
    SetHttpLimits(HttpLimits{});
    SetHttpTrace(nullptr);
    outside::CloseIdleHttpConnections();
  }

  // Posts `fields` (name, value pairs) the way PostData does and returns the
  // error number, 0 on success.
  static int32_t PostFields(const std::string& url,
                            const std::vector<std::pair<std::u16string, std::u16string>>& fields) {
    outside::RegisterBuiltInComponents();
    ObjectRef dict = outside::NewKeyedDictionary();
    for (const auto& [name, value] : fields) outside::PutItem(*dict, name, Variant(value));
    try {
      web::PostData(FromUtf8(url), dict);
    } catch (const AutomationError& error) {
      return error.number();
    }
    return 0;
  }

  std::vector<std::unique_ptr<ScopedEnv>> cleared_;
};

TEST_F(HttpOptionsTest, LimitsStartAtTheDocumentedDefaults) {
  const HttpLimits limits = GetHttpLimits();
  EXPECT_EQ(limits.connect_timeout, milliseconds(15000));
  EXPECT_EQ(limits.total_timeout, milliseconds(60000));
  EXPECT_EQ(limits.max_response_bytes, 32u << 20);
  EXPECT_EQ(outside::CurrentHttpPostLimits().max_head_bytes, 64u << 10);
}

TEST_F(HttpOptionsTest, LimitsBelongToTheThreadThatSetThem) {
  SetHttpLimits({milliseconds(1500), milliseconds(2500), 1000});
  const HttpLimits mine = GetHttpLimits();
  EXPECT_EQ(mine.connect_timeout, milliseconds(1500));
  EXPECT_EQ(mine.total_timeout, milliseconds(2500));
  EXPECT_EQ(mine.max_response_bytes, 1000u);
  EXPECT_EQ(outside::CurrentHttpPostLimits().total_timeout, milliseconds(2500));
  HttpLimits other;
  std::thread([&] { other = GetHttpLimits(); }).join();
  EXPECT_EQ(other.total_timeout, milliseconds(60000));
  EXPECT_EQ(other.max_response_bytes, 32u << 20);
}

TEST_F(HttpOptionsTest, BoundsThatAreNotPositiveAreRefusedAndChangeNothing) {
  SetHttpLimits({milliseconds(1000), milliseconds(2000), 3000});
  const std::vector<HttpLimits> bad = {{milliseconds(0), milliseconds(2000), 3000},
                                       {milliseconds(1000), milliseconds(-5), 3000},
                                       {milliseconds(1000), milliseconds(2000), 0}};
  for (const HttpLimits& limits : bad) {
    EXPECT_THROW(SetHttpLimits(limits), std::invalid_argument);
    EXPECT_EQ(GetHttpLimits().total_timeout, milliseconds(2000));
    EXPECT_EQ(GetHttpLimits().max_response_bytes, 3000u);
  }
  // A time beyond what every backend can wait for is taken as the longest it can.
  SetHttpLimits({std::chrono::hours(24 * 365), std::chrono::hours(24 * 365), 10});
  EXPECT_EQ(GetHttpLimits().total_timeout, std::chrono::hours(24 * 24));
}

TEST_F(HttpOptionsTest, LoweredLimitsBoundThePosts) {
  testing::SilentServer silent;
  LocalServer big([](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(5000, 'x'), "text/plain");
  });
  SetHttpLimits({milliseconds(300), milliseconds(500), 1000});
  Text host = u"127.0.0.1";
  Text path = u"/";
  int32_t port = silent.port();
  const auto late = testing::RaisedBy(
      [&] { outside::NewHttpPost()->Post(host, port, path, u"", outside::Transport::kPlain); });
  ASSERT_TRUE(late) << "a silent server answered";
  EXPECT_EQ(late->number(), 1003);
  EXPECT_EQ(ToUtf8(late->description()), "POST to 127.0.0.1:" + std::to_string(port) +
                                             " failed: no complete reply within 0.5 s");
  port = big.port();
  const auto oversized = testing::RaisedBy(
      [&] { outside::NewHttpPost()->Post(host, port, path, u"", outside::Transport::kPlain); });
  ASSERT_TRUE(oversized) << "a reply over the cap was taken";
  EXPECT_EQ(oversized->number(), 1005);
  EXPECT_EQ(ToUtf8(oversized->description()), "POST to 127.0.0.1:" + std::to_string(port) +
                                                  " failed: the reply is larger than 1000 bytes");
}

TEST_F(HttpOptionsTest, TheTraceNamesEachPostButNoValueAndNoReply) {
  LocalServer server([](const httplib::Request&, httplib::Response& response) {
    response.set_content("reply-secret-content", "text/plain");
  });
  std::vector<std::string> lines;
  SetHttpTrace([&](std::string_view line) { lines.emplace_back(line); });
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(PostFields(base + "/login?step=1", {{u"user", u"alice"}, {u"password", u"S3 cr&t"}}),
            0);
  const int closed = testing::ClosedLoopbackPort();
  EXPECT_EQ(PostFields("http://127.0.0.1:" + std::to_string(closed) + "/x", {}), 1002);

  ASSERT_EQ(lines.size(), 2u);
  const std::string prefix =
      "POST " + base +
      "/login?step=1 direct fields user(5) password(7) -> status 200, 20 bytes"
      " received in ";
  EXPECT_EQ(lines[0].substr(0, prefix.size()), prefix) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" ms")) << lines[0];
  for (const char* hidden : {"alice", "S3", "cr", "secret"}) {
    EXPECT_EQ(lines[0].find(hidden), std::string::npos) << hidden << " in " << lines[0];
  }
  EXPECT_TRUE(lines[1].starts_with("POST http://127.0.0.1:" + std::to_string(closed) +
                                   "/x direct no fields -> failed: error 1002: POST to "
                                   "127.0.0.1:" +
                                   std::to_string(closed) + " failed: connection refused, 0 bytes"))
      << lines[1];

  SetHttpTrace(nullptr);
  EXPECT_EQ(PostFields(base + "/", {{u"a", u"1"}}), 0);
  EXPECT_EQ(lines.size(), 2u);
}

TEST_F(HttpOptionsTest, ATraceSinkThatThrowsDoesNotFailThePost) {
  LocalServer server([](const httplib::Request&, httplib::Response& response) {
    response.set_content("ok", "text/plain");
  });
  SetHttpTrace([](std::string_view) { throw std::runtime_error("sink broke"); });
  EXPECT_EQ(PostFields("http://127.0.0.1:" + std::to_string(server.port()) + "/", {{u"a", u"1"}}),
            0);
}

TEST_F(HttpOptionsTest, TheTraceIsOneLineWhateverTheNamesHold) {
  outside::HttpTraceRecord record;
  record.host = "h";
  record.port = 80;
  record.path = "/p";
  record.proxy = "http://proxy:3128";
  record.body = "a%0Ab=x%20y&empty=&bare";
  record.status = 404;
  record.bytes_received = 3;
  record.elapsed = milliseconds(12);
  const std::string line = outside::HttpTraceLine(record);
  EXPECT_EQ(line,
            "POST http://h:80/p via proxy http://proxy:3128 fields a%0Ab(3) empty(0) bare(0) -> "
            "status 404, 3 bytes received in 12 ms");
  record.body = "a\nb=1";
  const std::string raw_names = outside::HttpTraceLine(record);
  EXPECT_EQ(raw_names.find('\n'), std::string::npos) << raw_names;
  EXPECT_NE(raw_names.find("a\\x0Ab(1)"), std::string::npos) << raw_names;

  // C1 controls (U+009B is a one-character CSI) are escaped as C0 ones are,
  // in names and in failures, which may quote the server; other characters
  // beyond ASCII stay.
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"a\xC2\x9B"
       "2J",
       "a\\xC2\\x9B2J"},
      {"\xC2\x80|\xC2\x85|\xC2\x9F", "\\xC2\\x80|\\xC2\\x85|\\xC2\\x9F"},
      {"\x1B[2J", "\\x1B[2J"},
      {"\xC2\xA0\xC3\xA9\xE4\xB8\xAD", "\xC2\xA0\xC3\xA9\xE4\xB8\xAD"},
      {"\xC2", "\xC2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string body = c.text + "=1";
    const std::string failure = "error 1007: charset \"" + c.text + "\"";
    record.body = body;
    record.failure = failure;
    const std::string shown = outside::HttpTraceLine(record);
    EXPECT_NE(shown.find(" fields " + c.shown + "(1) "), std::string::npos) << shown;
    EXPECT_TRUE(shown.find("failed: error 1007: charset \"" + c.shown + "\", ") !=
                std::string::npos)
        << shown;
  }
}

}  // namespace
}  // namespace qnagent
