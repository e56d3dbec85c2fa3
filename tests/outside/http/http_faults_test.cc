// WebRequest against servers on loopback that misbehave on purpose, in the
// ways http_post_test.cc leaves out: hanging up at any point of a reply,
// taking the connection and never answering or answering a byte at a time,
// answering without end, and doing all of that again and again. Every fault
// must end in one clear automation error within its time bound, leave no
// descriptor behind, and leave the WebRequest ready for the next post.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "outside/http/http_post_errors.h"
#include "outside/http/http_post_limits.h"
#include "qnagent/web_request.h"
#include "support/raised_error.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/test_certificates.h"
#include "support/test_idp.h"

namespace qnagent {
namespace {

using outside::HttpFailure;
using Clock = std::chrono::steady_clock;

// A plain-TCP server on 127.0.0.1 that treats every connection one way.
class MisbehavingServer {
 public:
  enum class Behaviour {
    kHangUp,      // accept, then close at once without reading
    kReply,       // read the request (or whatever comes within a moment), send `reply`, close
    kNeverReply,  // accept and read, then hold the connection without a word
    kDrip,        // read, send a head without a length, then one byte every 50 ms
  };

  explicit MisbehavingServer(Behaviour behaviour, std::string reply = "")
      : behaviour_(behaviour), reply_(std::move(reply)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe2(stop_, O_CLOEXEC) != 0) {
      throw std::runtime_error("cannot set up the misbehaving server");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }

  ~MisbehavingServer() {
    (void)!write(stop_[1], "x", 1);
    thread_.join();
    if (held_ >= 0) close(held_);
    close(listener_);
    close(stop_[0]);
    close(stop_[1]);
  }
  MisbehavingServer(const MisbehavingServer&) = delete;
  MisbehavingServer& operator=(const MisbehavingServer&) = delete;

  int port() const { return port_; }
  std::string Url(const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + "/fault";
  }
  int connections() const { return connections_; }

  // Returns once no connection is being served (a held one aside).
  void WaitUntilIdle() const {
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(5);
    while (busy_ && Clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  // Waits until `fd` is readable, or the server is told to stop, for at most
  // `timeout_ms`; returns whether `fd` is readable.
  bool WaitReadable(int fd, int timeout_ms) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (poll(fds, 2, timeout_ms) <= 0) return false;
    return (fds[1].revents & POLLIN) == 0 && (fds[0].revents & (POLLIN | POLLHUP)) != 0;
  }

  bool Stopping() const {
    pollfd stop = {stop_[0], POLLIN, 0};
    return poll(&stop, 1, 0) > 0;
  }

  // Reads the request head and its Content-Length body; a client that sends
  // something else (a TLS hello) is answered once it pauses.
  void ReadRequest(int fd) const {
    std::string request;
    char buffer[8192];
    for (;;) {
      const size_t head_end = request.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        size_t length = 0;
        const size_t at = request.find("Content-Length:");
        if (at != std::string::npos && at < head_end) length = std::stoul(request.substr(at + 15));
        if (request.size() >= head_end + 4 + length) return;
      }
      if (!WaitReadable(fd, 100)) return;
      const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      request.append(buffer, static_cast<size_t>(got));
    }
  }

  void Serve() {
    for (;;) {
      if (!WaitReadable(listener_, -1)) return;
      busy_ = true;
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        busy_ = false;
        continue;
      }
      ++connections_;
      // A client that stops reading must not hold the server up for good.
      const timeval send_limit = {5, 0};
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
      switch (behaviour_) {
        case Behaviour::kHangUp:
          close(fd);
          break;
        case Behaviour::kReply: {
          ReadRequest(fd);
          std::string_view rest = reply_;
          while (!rest.empty()) {
            const ssize_t sent = send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (sent <= 0) break;  // the client gave up, as it may
            rest.remove_prefix(static_cast<size_t>(sent));
          }
          // Half-close and let the client read to the end before the socket
          // goes, so that it sees the reply rather than a reset.
          shutdown(fd, SHUT_WR);
          char drain[4096];
          while (WaitReadable(fd, 200) && recv(fd, drain, sizeof drain, 0) > 0) {
          }
          close(fd);
          break;
        }
        case Behaviour::kDrip: {
          ReadRequest(fd);
          const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n";
          bool open = send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
          // Until the client hangs up (its end turns readable) or the server
          // is stopped.
          while (open && !Stopping() && !WaitReadable(fd, 50)) {
            open = send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
          }
          close(fd);
          break;
        }
        case Behaviour::kNeverReply:
          // The client gave up on the connection held before; only the
          // newest is kept, so that the server's own descriptors stay put.
          ReadRequest(fd);
          if (held_ >= 0) close(held_);
          held_ = fd;
          break;
      }
      busy_ = false;
    }
  }

  Behaviour behaviour_;
  std::string reply_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<bool> busy_{false};
  int held_ = -1;
  std::thread thread_;
};

std::string HttpReply(const std::string& content_type, const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + content_type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         body;
}

// A port on 127.0.0.1 on which nothing listens.
int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

int OpenDescriptors() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

std::filesystem::path NewTempFolder(const char* name) { return testing::MakeTempFolder(name); }

struct Outcome {
  std::optional<AutomationError> error;
  Text reply;
  Clock::duration took;
};

Outcome Post(WebRequest& web, const std::string& url) {
  const Clock::time_point start = Clock::now();
  Outcome outcome;
  try {
    outcome.reply = web.PostData(FromUtf8(url), nullptr).ToText();
  } catch (const AutomationError& error) {
    outcome.error = error;
  }
  outcome.took = Clock::now() - start;
  return outcome;
}

class HttpFaultsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new std::filesystem::path(NewTempFolder("qnagent-faults"));
    UseSettingsFolder(FromUtf8(folder_->string()));
    // The one authority trusted here, so that neither the machine's trust
    // store nor any test server's own authority decides a TLS case.
    certificates_ = new testing::TestCertificates(
        testing::MakeTestCertificates((*folder_ / "trusted").string()));
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*folder_);
    delete folder_;
    delete certificates_;
  }

  void SetUp() override {
    for (const char* name : {"CURL_CA_BUNDLE", "REQUESTS_CA_BUNDLE", "SSL_CERT_DIR"}) {
      env_.emplace_back(std::make_unique<testing::ScopedEnv>(name, std::nullopt));
    }
    env_.emplace_back(
        std::make_unique<testing::ScopedEnv>("SSL_CERT_FILE", certificates_->ca_file));
    // Warm up: the first post sets up libcurl and OpenSSL once for good,
    // which must not count as a descriptor left behind.
    ExpectHealthy();
    descriptors_before_ = OpenDescriptors();
  }

  void TearDown() override {
    ExpectHealthy();
    // The component keeps a few idle transfer handles (and their sockets)
    // for reuse; beyond those, a fault must leave nothing open.
    EXPECT_LE(OpenDescriptors(), descriptors_before_ + kCachedDescriptors);
  }

  // What the component's cache of idle handles may hold open: four
  // handles, each with its wake-up socket pair and one connection.
  static constexpr int kCachedDescriptors = 4 * 3;

  // The WebRequest still posts and reads a reply.
  void ExpectHealthy() {
    MisbehavingServer good(MisbehavingServer::Behaviour::kReply,
                           HttpReply("text/plain; charset=utf-8", "fine"));
    const Outcome outcome = Post(web_, good.Url());
    ASSERT_FALSE(outcome.error) << outcome.error->what();
    EXPECT_EQ(outcome.reply, u"fine");
  }

  // The post fails with `failure`, its description naming host and port and
  // holding `cause`, well within `bound`.
  static void ExpectFailure(const Outcome& outcome, HttpFailure failure, const std::string& cause,
                            std::chrono::milliseconds bound = std::chrono::milliseconds(5000)) {
    ASSERT_TRUE(outcome.error) << "the post succeeded: " << ToUtf8(outcome.reply);
    EXPECT_EQ(outcome.error->number(), static_cast<int32_t>(failure)) << outcome.error->what();
    EXPECT_EQ(outcome.error->source(), outside::kHttpPostSource);
    const std::string description = ToUtf8(outcome.error->description());
    EXPECT_TRUE(description.starts_with("POST to 127.0.0.1:")) << description;
    EXPECT_NE(description.find(cause), std::string::npos) << description;
    EXPECT_LT(outcome.took, bound);
  }

  static std::filesystem::path* folder_;
  static testing::TestCertificates* certificates_;
  WebRequest web_;
  std::vector<std::unique_ptr<testing::ScopedEnv>> env_;
  int descriptors_before_ = 0;
};

std::filesystem::path* HttpFaultsTest::folder_ = nullptr;
testing::TestCertificates* HttpFaultsTest::certificates_ = nullptr;

// Faults repeated against the same servers, TLS refusals among them:
// whatever the first round left open for reuse, later rounds must not add to
// it.
TEST_F(HttpFaultsTest, RepeatedFaultsLeaveNothingOpen) {
  outside::HttpPostLimits limits;
  limits.total_timeout = std::chrono::milliseconds(300);
  limits.max_response_bytes = 1024;
  MisbehavingServer hang_up(MisbehavingServer::Behaviour::kHangUp);
  MisbehavingServer cut(MisbehavingServer::Behaviour::kReply,
                        "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort");
  MisbehavingServer silent(MisbehavingServer::Behaviour::kNeverReply);
  MisbehavingServer drip(MisbehavingServer::Behaviour::kDrip);
  MisbehavingServer large(MisbehavingServer::Behaviour::kReply,
                          HttpReply("text/plain", std::string(4096, 'x')));
  MisbehavingServer plain(MisbehavingServer::Behaviour::kReply, HttpReply("text/plain", "x"));
  testing::TestIdp untrusted;  // its own authority, which nobody here trusts
  const std::vector<std::string> urls = {
      "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/",
      hang_up.Url(),
      cut.Url(),
      silent.Url(),
      drip.Url(),
      large.Url(),
      plain.Url("https"),
      untrusted.base_url() + "/",
  };
  outside::ScopedHttpPostLimits lowered(limits);
  const auto round = [&] {
    for (const std::string& url : urls) {
      SCOPED_TRACE(url);
      EXPECT_TRUE(Post(web_, url).error);
    }
  };
  // The servers live in this process too, and close their side of each
  // connection in their own time: the count is read once it holds still.
  const auto settled = [&] {
    for (const MisbehavingServer* server : {&hang_up, &cut, &silent, &drip, &large, &plain}) {
      server->WaitUntilIdle();
    }
    int count = OpenDescriptors();
    for (int still = 0; still < 5; ++still) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      const int now = OpenDescriptors();
      if (now != count) still = -1;
      count = now;
    }
    return count;
  };
  round();
  const int after_first_round = settled();
  for (int i = 0; i < 2; ++i) round();
  EXPECT_LE(settled(), after_first_round);
}

// The connection ends before a whole reply, at any point of it. A reply
// whose head never ended must not pass for an empty body.
TEST_F(HttpFaultsTest, ServerClosingBeforeTheReplyIsCompleteIsAProtocolError) {
  struct Case {
    const char* name;
    MisbehavingServer::Behaviour behaviour;
    std::string reply;
  };
  const Case cases[] = {
      {"hang up on accept, request unread", MisbehavingServer::Behaviour::kHangUp, ""},
      {"close inside the status line", MisbehavingServer::Behaviour::kReply, "HTTP/1.1 20"},
      {"close inside the head", MisbehavingServer::Behaviour::kReply,
       "HTTP/1.1 200 OK\r\nContent-Ty"},
      {"close after a header line", MisbehavingServer::Behaviour::kReply,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"},
      {"close inside a chunk", MisbehavingServer::Behaviour::kReply,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100\r\nshort"},
      {"close before the last chunk", MisbehavingServer::Behaviour::kReply,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nwhole\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MisbehavingServer server(c.behaviour, c.reply);
    ExpectFailure(Post(web_, server.Url()), HttpFailure::kProtocol, "");
    ExpectHealthy();
  }
}

// A server that takes the connection and reads the request, then answers
// nothing, or a byte at a time for ever, is given up on at the total
// time-out, plain or in the TLS handshake.
TEST_F(HttpFaultsTest, ServerThatNeverFinishesTimesOutWithinTheBound) {
  outside::HttpPostLimits limits;
  limits.connect_timeout = std::chrono::milliseconds(400);
  limits.total_timeout = std::chrono::milliseconds(600);
  const std::pair<MisbehavingServer::Behaviour, const char*> cases[] = {
      {MisbehavingServer::Behaviour::kNeverReply, "http"},
      {MisbehavingServer::Behaviour::kNeverReply, "https"},
      {MisbehavingServer::Behaviour::kDrip, "http"},
  };
  for (const auto& [behaviour, scheme] : cases) {
    SCOPED_TRACE(std::string(scheme) +
                 (behaviour == MisbehavingServer::Behaviour::kDrip ? " drip" : " silent"));
    MisbehavingServer server(behaviour);
    Outcome outcome;
    {
      outside::ScopedHttpPostLimits lowered(limits);
      outcome = Post(web_, server.Url(scheme));
    }
    ExpectFailure(outcome, HttpFailure::kTimedOut, "within 0.", std::chrono::milliseconds(2000));
    EXPECT_GE(outcome.took, std::chrono::milliseconds(350));
    EXPECT_EQ(server.connections(), 1);
  }
}

// Replies that would never end: a body with neither length nor chunks that
// runs past the cap until the connection closes, and a head that never
// ends.
TEST_F(HttpFaultsTest, RepliesWithoutEndAreCutOff) {
  outside::HttpPostLimits limits;
  limits.max_response_bytes = 64 * 1024;
  {
    MisbehavingServer server(
        MisbehavingServer::Behaviour::kReply,
        "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(1 << 20, 'x'));
    outside::ScopedHttpPostLimits lowered(limits);
    ExpectFailure(Post(web_, server.Url()), HttpFailure::kTooLarge, "larger than 65536 bytes");
  }
  MisbehavingServer endless_head(
      MisbehavingServer::Behaviour::kReply,
      "HTTP/1.1 200 OK\r\nX-Filler: " + std::string(1 << 20, 'h') + "\r\n\r\nbody");
  ExpectFailure(Post(web_, endless_head.Url()), HttpFailure::kProtocol, "");
}

TEST_F(HttpFaultsTest, ConnectionRefusedThroughWebRequest) {
  ExpectFailure(Post(web_, "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/"),
                HttpFailure::kCannotConnect, "connection refused");
}

// A status word followed by anything, even a line end, is not the status
// word: loginIDP raises the network message with the whole reply appended.
TEST_F(HttpFaultsTest, StatusWordWithTrailingBytesRaisesTheNetworkMessage) {
  const Text network = u"您的计算机不能正常访问晨帆网，请检查您的网络是否正常:";
  const std::pair<std::string, Text> cases[] = {
      {"wrongPassword\r\n", network + u"wrongPassword\r\n"},
      {"userLocked\n", network + u"userLocked\n"},
      {std::string("notAuditYet\0", 12), network + Text(u"notAuditYet\0", 12)},
  };
  for (const auto& [reply, expected] : cases) {
    SCOPED_TRACE(reply);
    MisbehavingServer server(MisbehavingServer::Behaviour::kReply,
                             HttpReply("text/plain; charset=utf-8", reply));
    std::ofstream(*folder_ / "config.ini", std::ios::trunc)
        << "[Profile]\nSSOUrl=http://127.0.0.1:" << server.port() << "\n";
    const auto error = testing::RaisedBy([&] { web_.loginIDP(u"user", u"secret"); });
    ASSERT_TRUE(error) << "loginIDP succeeded";
    EXPECT_EQ(error->number(), 5);
    EXPECT_EQ(error->source(), u"qnLogin.clsSSO.loginIDP");
    EXPECT_EQ(error->description(), expected);
    EXPECT_EQ(server.connections(), 1);
  }
}

}  // namespace
}  // namespace qnagent
