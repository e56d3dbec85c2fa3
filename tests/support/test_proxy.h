#ifndef QNAGENT_TESTS_SUPPORT_TEST_PROXY_H_
#define QNAGENT_TESTS_SUPPORT_TEST_PROXY_H_

// A forward HTTP proxy for tests on 127.0.0.1: CONNECT tunnels and
// absolute-form requests, to loopback servers only. It logs the request line
// of every connection it serves, or answers every request with a fixed
// status to play a proxy that fails.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qnagent::testing {

struct TestProxyOptions {
  // When not 0, every request is answered with this status (407 adds a
  // Proxy-Authenticate header) and nothing is forwarded.
  int refuse_with = 0;
  // When set, each log line is also appended to this file.
  std::string log_file;
};

class TestProxy {
 public:
  // Throws std::runtime_error when the socket cannot be set up.
  explicit TestProxy(TestProxyOptions options = {});
  ~TestProxy();
  TestProxy(const TestProxy&) = delete;
  TestProxy& operator=(const TestProxy&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT".
  std::string url() const;
  // The first request line of each connection, oldest first:
  // "CONNECT localhost:8443 HTTP/1.1", "POST http://127.0.0.1:80/x HTTP/1.1".
  std::vector<std::string> log() const;

 private:
  void Serve();
  void Handle(int client);
  void Log(const std::string& line);

  TestProxyOptions options_;
  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
  std::vector<std::thread> workers_;
  std::thread thread_;
};

}  // namespace qnagent::testing

#endif  // QNAGENT_TESTS_SUPPORT_TEST_PROXY_H_
