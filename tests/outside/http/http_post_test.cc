// The HTTP post component against real servers on loopback: what goes out on
// the wire, what comes back, and how each kind of failure is reported.
#include "outside/http/http_post.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "outside/built_in_components.h"
#include "outside/common/keyed_dictionary.h"
#include "outside/http/http_post_errors.h"
#include "outside/http/http_post_limits.h"
#include "outside/text/charset_decoding.h"
#include "qnagent/automation_error.h"
#include "support/local_servers.h"
#include "support/raised_error.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/test_certificates.h"
#include "web/post_data.h"

namespace qnagent::outside {
namespace {

using std::chrono::milliseconds;
using testing::LocalServerOptions;
using testing::RawReplyServer;
using testing::ScopedEnv;
using testing::SeenRequest;
using testing::SilentServer;
using testing::TestCertificates;

// Posts leave their connection open for the next post to the same server;
// closing it first lets the server stop at once instead of waiting out its
// keep-alive time.
class LocalServer : public testing::LocalServer {
 public:
  using testing::LocalServer::LocalServer;
  ~LocalServer() { CloseIdleHttpConnections(); }
};

constexpr char kFormType[] = "application/x-www-form-urlencoded; charset=UTF-8";

std::string NewTempFolder() { return testing::MakeTempFolder("qnagent-http").string(); }

LocalServer::Handler Answer(int status, std::string body,
                            std::string content_type = "text/plain; charset=utf-8") {
  return [=](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_content(body, content_type.c_str());
  };
}

struct Target {
  std::string host = "127.0.0.1";
  int32_t port = 0;
  std::string path = "/";
  Transport transport = Transport::kPlain;
};

// One post through a new component, as PostData makes it.
Text Post(const Target& target, const std::string& body = "a=1") {
  Text host = FromUtf8(target.host);
  int32_t port = target.port;
  Text path = FromUtf8(target.path);
  return NewHttpPost()->Post(host, port, path, FromUtf8(body), target.transport);
}

// The error a post raises; a post that succeeds fails the test.
AutomationError PostError(const Target& target, const std::string& body = "a=1") {
  const auto error = testing::RaisedBy([&] { Post(target, body); });
  if (!error) {
    ADD_FAILURE() << "the post to " << target.host << ":" << target.port << target.path
                  << " succeeded";
  }
  return error.value_or(AutomationError(0, u"", u""));
}

std::string Description(const AutomationError& error) { return ToUtf8(error.description()); }

// Every variable that could steer trust or routing is set by the tests
// themselves, whatever the machine has.
class HttpPostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new std::string(NewTempFolder());
    trusted_ = new TestCertificates(testing::MakeTestCertificates(*folder_ + "/trusted"));
    testing::CertificateOptions other_host;
    other_host.host_names = {"other.invalid"};
    other_host.loopback_addresses = false;
    other_host_ =
        new TestCertificates(testing::MakeTestCertificates(*folder_ + "/other-host", other_host));
    self_signed_ =
        new TestCertificates(testing::MakeSelfSignedCertificate(*folder_ + "/self-signed"));
    stranger_ = new TestCertificates(testing::MakeTestCertificates(*folder_ + "/stranger"));
  }

  static void TearDownTestSuite() {
    std::filesystem::remove_all(*folder_);
    for (TestCertificates* certificates : {trusted_, other_host_, self_signed_, stranger_}) {
      delete certificates;
    }
    delete folder_;
  }

  void SetUp() override {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
          "no_proxy", "NO_PROXY", "CURL_CA_BUNDLE", "REQUESTS_CA_BUNDLE", "SSL_CERT_DIR"}) {
      cleared_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
    cleared_.push_back(std::make_unique<ScopedEnv>("SSL_CERT_FILE", trusted_->ca_file));
  }

  static void Trust(const std::optional<std::string>& ca_file) {
    if (ca_file) {
      setenv("SSL_CERT_FILE", ca_file->c_str(), 1);
    } else {
      unsetenv("SSL_CERT_FILE");
    }
  }

  static LocalServerOptions Tls(const TestCertificates& certificates) {
    LocalServerOptions options;
    options.cert_file = certificates.cert_file;
    options.key_file = certificates.key_file;
    return options;
  }

  static Target TlsTarget(int port, std::string host = "127.0.0.1") {
    return Target{std::move(host), port, "/", Transport::kTls};
  }

  static std::string* folder_;
  static TestCertificates* trusted_;
  static TestCertificates* other_host_;
  static TestCertificates* self_signed_;
  static TestCertificates* stranger_;

 private:
  std::vector<std::unique_ptr<ScopedEnv>> cleared_;
};

std::string* HttpPostTest::folder_;
TestCertificates* HttpPostTest::trusted_;
TestCertificates* HttpPostTest::other_host_;
TestCertificates* HttpPostTest::self_signed_;
TestCertificates* HttpPostTest::stranger_;

TEST_F(HttpPostTest, PlainPostCarriesMethodTargetTypeAndUtf8Body) {
  LocalServer server(Answer(200, "received"));
  Text host = u"127.0.0.1";
  int32_t port = server.port();
  Text path = u"/sso/servlet?x=1&y=%20z";
  const Text reply =
      NewHttpPost()->Post(host, port, path, u"name=\u5f20\u4e09&pwd=p%26w", Transport::kPlain);

  EXPECT_EQ(reply, u"received");
  EXPECT_EQ(host, u"127.0.0.1");
  EXPECT_EQ(port, server.port());
  EXPECT_EQ(path, u"/sso/servlet?x=1&y=%20z");
  const std::vector<SeenRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/sso/servlet?x=1&y=%20z");
  EXPECT_EQ(requests[0].header("Content-Type"), kFormType);
  const std::string expected_body = "name=\xe5\xbc\xa0\xe4\xb8\x89&pwd=p%26w";
  EXPECT_EQ(requests[0].body, expected_body);
  EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(expected_body.size()));
  EXPECT_EQ(requests[0].header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(requests[0].header("Expect"), "");
}

// Large bodies go out at once too, without first asking the server whether
// it will take them. Read off the wire: server libraries answer that
// question themselves and cap form bodies.
TEST_F(HttpPostTest, BodiesOfAnySizeGoOutWhole) {
  RawReplyServer server("HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nbody ok");
  const std::vector<std::string> bodies = {"", std::string(2 << 20, 'b')};
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.size());
    EXPECT_EQ(Post({.port = server.port()}, body), u"body ok");
  }
  const std::vector<std::string> requests = server.requests();
  ASSERT_EQ(requests.size(), bodies.size());
  for (size_t i = 0; i < bodies.size(); ++i) {
    const size_t end = requests[i].find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    const std::string head = requests[i].substr(0, end + 2);
    EXPECT_TRUE(head.starts_with("POST / HTTP/1.1\r\n")) << head;
    EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(bodies[i].size()) + "\r\n"),
              std::string::npos)
        << head;
    EXPECT_EQ(head.find("Expect:"), std::string::npos) << head;
    EXPECT_TRUE(requests[i].substr(end + 4) == bodies[i]);
  }
}

// Read off the wire, since a server library would tidy the request line
// before a handler saw it.
TEST_F(HttpPostTest, ThePathGoesOutExactlyAsGiven) {
  RawReplyServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  const std::vector<std::string> paths = {
      "/a/./b/../c",
      "//double//slashes/",
      "/%2e%2E/%41%2f?q=%zz",
      "/q?a=b/c?d&e=&=f",
      "/odd!$&'()*+,;=:@[]{}|\\^`\"<>~",
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Post({.port = server.port(), .path = path}), u"ok");
  }
  const std::vector<std::string> requests = server.requests();
  ASSERT_EQ(requests.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(requests[i].substr(0, requests[i].find("\r\n")), "POST " + paths[i] + " HTTP/1.1");
  }
}

TEST_F(HttpPostTest, TlsOnAnyPortWithTheBundleFromSslCertFile) {
  LocalServer server(Answer(200, "secure reply"), Tls(*trusted_));
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(Post(TlsTarget(server.port(), host), "user=demo"), u"secure reply");
  }
  const std::vector<SeenRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("Content-Type"), kFormType);
  EXPECT_EQ(requests[1].body, "user=demo");
}

// Each refusal happens in the handshake, before the request (and with it the
// credentials in the body) is sent.
TEST_F(HttpPostTest, CertificatesThatDoNotProveTheServerAreRefused) {
  struct Case {
    const char* name;
    const TestCertificates* served;
    std::optional<std::string> trusted;
    const char* detail;
  };
  const std::string missing = *folder_ + "/no-such-bundle.pem";
  const std::vector<Case> cases = {
      {"self-signed", self_signed_, trusted_->ca_file, "certificate"},
      {"from another authority", stranger_, trusted_->ca_file, "certificate"},
      {"for another host name", other_host_, other_host_->ca_file, "127.0.0.1"},
      {"test authority without SSL_CERT_FILE", trusted_, std::nullopt, "certificate"},
      {"SSL_CERT_FILE names no file", trusted_, missing, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalServer server(Answer(200, "must not be reached"), Tls(*c.served));
    Trust(c.trusted);
    const AutomationError error = PostError(TlsTarget(server.port()), "password=secret-1");
    EXPECT_EQ(error.number(), static_cast<int32_t>(HttpFailure::kTlsRejected));
    EXPECT_EQ(error.source(), kHttpPostSource);
    const std::string description = Description(error);
    EXPECT_TRUE(
        description.starts_with("POST to 127.0.0.1:" + std::to_string(server.port()) + " failed: "))
        << description;
    EXPECT_NE(description.find(c.detail), std::string::npos) << description;
    EXPECT_EQ(description.find("secret-1"), std::string::npos) << description;
    EXPECT_TRUE(server.requests().empty());
  }
}

TEST_F(HttpPostTest, TheNameInTheCertificateMustMatchTheHostPostedTo) {
  // The same certificate names localhost and 127.0.0.1 but not 127.0.0.2.
  LocalServerOptions options = Tls(*trusted_);
  options.bind_address = "0.0.0.0";
  LocalServer server(Answer(200, "ok"), options);
  EXPECT_EQ(Post(TlsTarget(server.port(), "localhost")), u"ok");
  EXPECT_EQ(PostError(TlsTarget(server.port(), "127.0.0.2")).number(),
            static_cast<int32_t>(HttpFailure::kTlsRejected));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpPostTest, TheTransportIsNeverQuietlySwitched) {
  LocalServer plain(Answer(200, "plain"));
  LocalServer secure(Answer(200, "secure"), Tls(*trusted_));
  EXPECT_EQ(PostError(TlsTarget(plain.port())).number(),
            static_cast<int32_t>(HttpFailure::kTlsRejected));
  EXPECT_EQ(PostError({.port = secure.port()}).number(),
            static_cast<int32_t>(HttpFailure::kProtocol));
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_TRUE(secure.requests().empty());
}

TEST_F(HttpPostTest, EveryStatusReturnsItsBodyAndRedirectsAreNotFollowed) {
  struct Case {
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {500, "<html><h1>HTTP Status 500</h1><h3>Error report</h3></html>"},
      {404, "no such servlet"},
      {302, "moved along"},
      {200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    LocalServer target(Answer(200, "the redirect was followed"));
    LocalServer server([&](const httplib::Request&, httplib::Response& response) {
      response.status = c.status;
      response.set_header("Location", "http://127.0.0.1:" + std::to_string(target.port()) + "/");
      response.set_content(c.body, "text/html; charset=utf-8");
    });
    EXPECT_EQ(Post({.port = server.port()}), FromUtf8(c.body));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(target.requests().empty());
  }
}

TEST_F(HttpPostTest, RepliesAreDecodedByTheirCharset) {
  struct Case {
    std::string content_type;
    std::string bytes;
    Text expected;
  };
  const std::vector<Case> cases = {
      {"text/plain; charset=GBK", "\xb5\xc7\xc2\xbc\xb3\xc9\xb9\xa6", u"登录成功"},
      {"text/html;charset=\"gb2312\"", "OK\xb5\xc7\xc2\xbc", u"OK登录"},
      {"text/html; charset=GB18030", "\x94\x39\xfc\x36\xa2\xe3", u"\U0001F600€"},
      {"text/plain; charset=gbk",
       "a\xff"
       "b\xb5",
       u"a\uFFFDb\uFFFD"},
      {"text/plain", "caf\xc3\xa9 \xe2\x82", u"café \uFFFD"},
      {"application/octet-stream", "\xe7\x99\xbb", u"登"},
      {"text/plain; charset=ISO-8859-1", "caf\xe9", u"café"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_type);
    LocalServer server(Answer(200, c.bytes, c.content_type));
    EXPECT_EQ(Post({.port = server.port()}), c.expected);
  }
}

// A UTF-8 reply is decoded as it arrives; pieces that end inside a
// character must still give the text of the whole, with or without a length.
TEST_F(HttpPostTest, AUtf8ReplyArrivingInPiecesIsDecodedWhole) {
  std::string body;
  for (int i = 0; i < 20000; ++i) body += i % 7 ? "\xe7\x99\xbb" : "a\xf0\x9f\x98\x80";
  body += "\xe7\x99";  // cut short at the very end
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with a length");
    LocalServer server([&](const httplib::Request&, httplib::Response& response) {
      if (!chunked) {
        response.set_content(body, "text/html; charset=UTF-8");
        return;
      }
      response.set_chunked_content_provider(
          "text/html; charset=UTF-8", [&](size_t offset, httplib::DataSink& sink) {
            if (offset < body.size()) {
              sink.write(body.data() + offset, std::min<size_t>(1001, body.size() - offset));
            } else {
              sink.done();
            }
            return true;
          });
    });
    EXPECT_EQ(Post({.port = server.port()}), FromUtf8(body));
  }
}

// A caller that searches the reply itself gets the bytes where their
// ASCII can be searched, and otherwise the text Post gives; either way the
// same reply, and the same refusal of an unknown charset.
TEST_F(HttpPostTest, KeptRepliesAreTheBytesWhereTheirAsciiCanBeSearched) {
  struct Case {
    std::string content_type;
    std::string bytes;
    bool undecoded;
  };
  const std::vector<Case> cases = {
      {"text/html; charset=UTF-8", "OK \xe7\x99\xbb \xe7", true},
      {"text/plain", "caf\xc3\xa9", true},
      {"text/plain; charset=GBK", "OK\xb5\xc7\x81", true},
      {"text/html; charset=GB18030", "\x94\x39\xfc\x36\xa2\xe3", true},
      {"text/plain; charset=ISO-8859-1", "caf\xe9", false},
      {"text/plain; charset=UTF-16LE", std::string("O\0K\0", 4), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_type);
    LocalServer server(Answer(200, c.bytes, c.content_type));
    const Text text = Post({.port = server.port()});
    Text host = u"127.0.0.1";
    int32_t port = server.port();
    Text path = u"/";
    const ReceivedBody kept =
        NewHttpPost()->PostKeepingBytes(host, port, path, u"a=1", Transport::kPlain);
    EXPECT_EQ(kept.decoded, !c.undecoded);
    if (kept.decoded) {
      EXPECT_EQ(kept.text, text);
    } else {
      EXPECT_EQ(kept.bytes, c.bytes);
      Text decoded;
      ASSERT_TRUE(DecodeCharset(kept.bytes, kept.charset, decoded));
      EXPECT_EQ(decoded, text);
    }
  }
  LocalServer unknown(Answer(200, "whatever", "text/plain; charset=x-no-such-charset"));
  Text host = u"127.0.0.1";
  int32_t port = unknown.port();
  Text path = u"/";
  const auto error = testing::RaisedBy(
      [&] { NewHttpPost()->PostKeepingBytes(host, port, path, u"a=1", Transport::kPlain); });
  ASSERT_TRUE(error) << "no error";
  EXPECT_EQ(error->number(), static_cast<int32_t>(HttpFailure::kCharset));
}

TEST_F(HttpPostTest, AReplyInAnUnknownCharsetIsAnError) {
  LocalServer server(Answer(200, "whatever", "text/plain; charset=x-no-such-charset"));
  const AutomationError error = PostError({.port = server.port()});
  EXPECT_EQ(error.number(), static_cast<int32_t>(HttpFailure::kCharset));
  EXPECT_NE(Description(error).find("x-no-such-charset"), std::string::npos);
}

TEST_F(HttpPostTest, ARefusedConnectionNamesHostPortAndCause) {
  const int port = testing::ClosedLoopbackPort();
  const AutomationError error = PostError({.port = port}, "password=secret-2");
  EXPECT_EQ(error.number(), static_cast<int32_t>(HttpFailure::kCannotConnect));
  EXPECT_EQ(error.source(), kHttpPostSource);
  EXPECT_EQ(error.hresult(), 0x800A0000u | static_cast<uint32_t>(HttpFailure::kCannotConnect));
  EXPECT_EQ(Description(error),
            "POST to 127.0.0.1:" + std::to_string(port) + " failed: connection refused");
}

TEST_F(HttpPostTest, PortsOutsideTcpAreRefusedWithoutConnecting) {
  for (const int32_t port : {-1, 0, 65536, 2147483647}) {
    SCOPED_TRACE(port);
    const AutomationError error = PostError({.port = port});
    EXPECT_EQ(error.number(), static_cast<int32_t>(HttpFailure::kCannotConnect));
    EXPECT_EQ(Description(error),
              "POST to 127.0.0.1:" + std::to_string(port) + " failed: the port is not a TCP port");
  }
}

TEST_F(HttpPostTest, AServerThatNeverAnswersTimesOutWithinTheBound) {
  ScopedHttpPostLimits limits(
      {.connect_timeout = milliseconds(400), .total_timeout = milliseconds(700)});
  SilentServer silent;
  LocalServer slow([](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    response.set_content("too late", "text/plain");
  });
  struct Case {
    const char* name;
    Target target;
    const char* cause;
  };
  const std::vector<Case> cases = {
      {"silent, plain", {.port = silent.port()}, "no complete reply within 0.7 s"},
      {"silent, TLS handshake", TlsTarget(silent.port()), "no connection within 0.4 s"},
      {"slow handler", {.port = slow.port()}, "no complete reply within 0.7 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    const AutomationError error = PostError(c.target);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(error.number(), static_cast<int32_t>(HttpFailure::kTimedOut));
    EXPECT_EQ(Description(error),
              "POST to 127.0.0.1:" + std::to_string(c.target.port) + " failed: " + c.cause);
    EXPECT_LT(elapsed, std::chrono::milliseconds(1400));
  }
}

TEST_F(HttpPostTest, TheDefaultBoundsApplyOutsideTheTestOverride) {
  EXPECT_EQ(CurrentHttpPostLimits().total_timeout, std::chrono::seconds(60));
  {
    ScopedHttpPostLimits limits({.max_response_bytes = 10});
    EXPECT_EQ(CurrentHttpPostLimits().max_response_bytes, 10u);
  }
  EXPECT_EQ(CurrentHttpPostLimits().max_response_bytes, 32u << 20);
  EXPECT_EQ(CurrentHttpPostLimits().connect_timeout, std::chrono::seconds(15));
}

TEST_F(HttpPostTest, RepliesOverTheCapAreRefused) {
  constexpr size_t kCap = 4096;
  ScopedHttpPostLimits limits({.max_response_bytes = kCap});
  struct Case {
    const char* name;
    size_t size;
    bool chunked;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"exactly the cap", kCap, false, true},
      {"one byte over, with a length", kCap + 1, false, false},
      {"far over, chunked without a length", kCap * 64, true, false},
      {"at the cap, chunked", kCap, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body(c.size, 'x');
    LocalServer server([&](const httplib::Request&, httplib::Response& response) {
      if (!c.chunked) {
        response.set_content(body, "application/octet-stream");
        return;
      }
      response.set_chunked_content_provider(
          "application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
            if (offset < body.size()) {
              sink.write(body.data() + offset, std::min<size_t>(1000, body.size() - offset));
            } else {
              sink.done();
            }
            return true;
          });
    });
    if (c.accepted) {
      EXPECT_EQ(Post({.port = server.port()}).size(), c.size);
    } else {
      const AutomationError error = PostError({.port = server.port()});
      EXPECT_EQ(error.number(), static_cast<int32_t>(HttpFailure::kTooLarge));
      EXPECT_EQ(Description(error), "POST to 127.0.0.1:" + std::to_string(server.port()) +
                                        " failed: the reply is larger than 4096 bytes");
    }
  }
}

TEST_F(HttpPostTest, RepliesThatAreNotHttpAreProtocolErrors) {
  struct Case {
    const char* name;
    std::string reply;
    const char* cause;
  };
  const std::vector<Case> cases = {
      {"closed without a word", "", "the server closed the connection without replying"},
      {"not HTTP", "hello there\r\n", "the reply is not HTTP"},
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
       "the reply ended early (3 of 10 bytes)"},
      {"bad chunk size",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
       "the reply's chunked body is broken"},
      {"head cut short", "HTTP/1.1 200 OK\r\nContent-Type: text/pl",
       "the connection closed inside the reply's head"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawReplyServer server(c.reply);
    const AutomationError error = PostError({.port = server.port()});
    EXPECT_EQ(error.number(), static_cast<int32_t>(HttpFailure::kProtocol));
    EXPECT_NE(Description(error).find(c.cause), std::string::npos) << Description(error);
  }
}

TEST_F(HttpPostTest, TheHeadHasACapOfItsOwnAndTheBodyEndsAtItsLength) {
  HttpPostLimits lowered;
  lowered.max_head_bytes = 1000;
  ScopedHttpPostLimits limits(lowered);
  std::string long_head = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 100; ++i) long_head += "X-Filler-" + std::to_string(i) + ": 0123456789\r\n";
  RawReplyServer endless(long_head + "Content-Length: 2\r\n\r\nok");
  const AutomationError error = PostError({.port = endless.port()});
  EXPECT_EQ(error.number(), static_cast<int32_t>(HttpFailure::kTooLarge));
  EXPECT_EQ(Description(error), "POST to 127.0.0.1:" + std::to_string(endless.port()) +
                                    " failed: the reply's head is larger than 1000 bytes");
  // A head just under the cap passes.
  RawReplyServer fits("HTTP/1.1 200 OK\r\nX-Filler: " + std::string(900, 'x') +
                      "\r\nContent-Length: 2\r\n\r\nok");
  EXPECT_EQ(Post({.port = fits.port()}), u"ok");
  // Bytes after the announced length are not part of the reply.
  RawReplyServer longer("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef");
  EXPECT_EQ(Post({.port = longer.port()}), u"abc");
}

TEST_F(HttpPostTest, HostsAndPathsThatCouldAlterTheRequestAreRefusedBeforeConnecting) {
  RawReplyServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  struct Case {
    std::u16string host;
    std::u16string path;
  };
  const std::u16string good_host = u"127.0.0.1";
  const std::vector<Case> cases = {
      {u"", u"/"},
      {u"127.0.0.1 ", u"/"},
      {u"127.0.0.1\r\nX-Injected: 1", u"/"},
      {u"evil.example@127.0.0.1", u"/"},
      {u"127.0.0.1/x", u"/"},
      {u"127.0.0.1:80", u"/"},
      {u"::1", u"/"},
      {u"[fe80::1%25eth0]", u"/"},
      {u"[127.0.0.1]", u"/"},
      {good_host, u""},
      {good_host, u"@evil.example/"},
      {good_host, u"a"},
      {good_host, u"/a\r\nHost: evil.example"},
      {good_host, u"/a\tb"},
      {good_host, u"/a\x7f"},
      {good_host, std::u16string(u"/a\0b", 4)},
      {good_host, u"/a\u0085b"},
      {good_host, std::u16string{u'/', u'a', 0xD800, u'b'}},
      {good_host, std::u16string{u'/', u'a', 0xDC00}},
      {u"\u4f8b\u5b50\r\n.example", u"/"},
      {u"\u4f8b\u5b50 .example", u"/"},
      {u"\u2488.example", u"/"},
      {good_host, u"/" + std::u16string(4u << 20, u'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.host) + " " + ToUtf8(c.path));
    Text host = c.host;
    int32_t port = server.port();
    Text path = c.path;
    const auto error = testing::RaisedBy(
        [&] { NewHttpPost()->Post(host, port, path, u"a=1", Transport::kPlain); });
    ASSERT_TRUE(error) << "posted";
    EXPECT_EQ(error->number(), static_cast<int32_t>(HttpFailure::kBadTarget));
    const std::string description = Description(*error);
    EXPECT_TRUE(description.starts_with("POST to ")) << description;
    EXPECT_NE(description.find(":" + std::to_string(server.port()) + " failed: "),
              std::string::npos)
        << description;
    // The description is one line whatever the host held.
    EXPECT_EQ(description.find_first_of("\r\n"), std::string::npos) << description;
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(path, c.path);
  }
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(HttpPostTest, Ipv6LiteralsInBracketsAreAccepted) {
  LocalServerOptions options;
  options.bind_address = "::1";
  LocalServer server(Answer(200, "over v6"), options);
  EXPECT_EQ(Post({.host = "[::1]", .port = server.port()}), u"over v6");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("Host"), "[::1]:" + std::to_string(server.port()));
}

TEST_F(HttpPostTest, ConsecutivePostsToOneServerShareTheConnection) {
  LocalServer plain(Answer(200, "ok"));
  LocalServer secure(Answer(200, "ok"), Tls(*trusted_));
  for (const Target& target : {Target{.port = plain.port()}, TlsTarget(secure.port())}) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Post(target), u"ok");
  }
  for (const LocalServer* server : {&plain, &secure}) {
    const std::vector<SeenRequest> requests = server->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].remote_port, requests[0].remote_port);
    EXPECT_EQ(requests[2].remote_port, requests[0].remote_port);
  }
}

// Consecutive posts to one server go through one kept handle; whatever one
// post set (its path, body, cap or time bound) must not reach the next.
TEST_F(HttpPostTest, NothingOfOnePostCarriesOverToTheNextOnTheSameHandle) {
  LocalServer server([](const httplib::Request& request, httplib::Response& response) {
    if (request.path == "/slow") std::this_thread::sleep_for(std::chrono::milliseconds(600));
    response.set_content(request.path == "/big" ? std::string(500, 'b') : "ok:" + request.body,
                         "text/plain");
  });
  struct Step {
    const char* path;
    const char* body;
    HttpPostLimits limits;
    std::optional<HttpFailure> failure;
    size_t reply_size;
  };
  const HttpPostLimits defaults;
  const std::vector<Step> steps = {
      {"/first", "a=1", defaults, std::nullopt, 6},
      {"/again", "b=22", defaults, std::nullopt, 7},
      {"/big", "c=3", {.max_response_bytes = 100}, HttpFailure::kTooLarge, 0},
      {"/big", "c=3", defaults, std::nullopt, 500},
      {"/slow", "d=4", {.total_timeout = milliseconds(300)}, HttpFailure::kTimedOut, 0},
      {"/slow", "d=4", defaults, std::nullopt, 6},
      {"/empty", "", defaults, std::nullopt, 3},
  };
  const Target target{.port = server.port()};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.path);
    ScopedHttpPostLimits limits(step.limits);
    Target to = target;
    to.path = step.path;
    if (step.failure) {
      EXPECT_EQ(PostError(to, step.body).number(), static_cast<int32_t>(*step.failure));
    } else {
      EXPECT_EQ(Post(to, step.body).size(), step.reply_size);
    }
  }
  const std::vector<SeenRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].path);
    EXPECT_EQ(requests[i].target, steps[i].path);
    EXPECT_EQ(requests[i].body, steps[i].body);
    EXPECT_EQ(requests[i].header("Content-Length"), std::to_string(std::strlen(steps[i].body)));
  }
  // The first two shared a connection, so they went through one handle.
  EXPECT_EQ(requests[1].remote_port, requests[0].remote_port);
}

TEST_F(HttpPostTest, AnOpenConnectionNeverOutlivesAChangeOfTrust) {
  LocalServer server(Answer(200, "ok"), Tls(*trusted_));
  EXPECT_EQ(Post(TlsTarget(server.port())), u"ok");
  Trust(stranger_->ca_file);
  EXPECT_EQ(PostError(TlsTarget(server.port())).number(),
            static_cast<int32_t>(HttpFailure::kTlsRejected));
  Trust(trusted_->ca_file);
  EXPECT_EQ(Post(TlsTarget(server.port())), u"ok");
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(HttpPostTest, TheComponentWorksAgainAfterEachKindOfFailure) {
  ScopedHttpPostLimits limits({.max_response_bytes = 100, .total_timeout = milliseconds(500)});
  std::atomic<int> mode = 0;  // 0 answers, 1 answers too much, 2 stalls
  LocalServer server([&](const httplib::Request&, httplib::Response& response) {
    if (mode == 2) std::this_thread::sleep_for(std::chrono::milliseconds(800));
    response.set_content(std::string(mode == 1 ? 500 : 10, 'y'), "text/plain");
  });
  const Target target{.port = server.port()};
  const std::shared_ptr<HttpPost> http = NewHttpPost();
  const auto post = [&] {
    Text host = FromUtf8(target.host);
    int32_t port = target.port;
    Text path = u"/";
    return http->Post(host, port, path, u"a=1", Transport::kPlain);
  };
  for (const int failing_mode : {1, 2}) {
    mode = failing_mode;
    EXPECT_THROW(post(), AutomationError);
    mode = 0;
    EXPECT_EQ(post(), Text(10, u'y'));
  }
  Text host = u"127.0.0.1";
  int32_t closed = testing::ClosedLoopbackPort();
  Text path = u"/";
  EXPECT_THROW(http->Post(host, closed, path, u"", Transport::kPlain), AutomationError);
  EXPECT_EQ(post(), Text(10, u'y'));
}

TEST_F(HttpPostTest, PostDataDeliversADictionaryAndReturnsTheDecodedReply) {
  RegisterBuiltInComponents();
  LocalServer server(Answer(200, "OK\xb5\xc7\xc2\xbc", "text/plain; charset=GBK"), Tls(*trusted_));
  const ObjectRef dict = NewKeyedDictionary();
  PutItem(*dict, u"name", Variant(Text(u"\u5f20\u4e09")));
  PutItem(*dict, u"password", Variant(Text(u"p&ss=1 2")));
  PutItem(*dict, u"assertHashType", Variant(int16_t{3}));

  const Variant reply = web::PostData(
      FromUtf8("HTTPS://127.0.0.1:" + std::to_string(server.port()) + "/sso/login?step=1"), dict);

  EXPECT_EQ(reply.ToText(), u"OK登录");
  const std::vector<SeenRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/sso/login?step=1");
  EXPECT_EQ(requests[0].header("Content-Type"), kFormType);
  EXPECT_EQ(requests[0].body, "name=%E5%BC%A0%E4%B8%89&password=p%26ss%3D1+2&assertHashType=3");
}

TEST_F(HttpPostTest, PostDataPassesTransportFailuresThrough) {
  RegisterBuiltInComponents();
  const int port = testing::ClosedLoopbackPort();
  const auto error = testing::RaisedBy([&] {
    web::PostData(FromUtf8("http://127.0.0.1:" + std::to_string(port) + "/x"), ObjectRef());
  });
  ASSERT_TRUE(error) << "posted";
  EXPECT_EQ(error->number(), static_cast<int32_t>(HttpFailure::kCannotConnect));
  EXPECT_EQ(error->source(), kHttpPostSource);
}

}  // namespace
}  // namespace qnagent::outside
