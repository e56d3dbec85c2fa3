#ifndef QNAGENT_TESTS_SUPPORT_LOCAL_SERVERS_H_
#define QNAGENT_TESTS_SUPPORT_LOCAL_SERVERS_H_

// Servers on loopback for the tests of the HTTP post component, each on a
// port the system picks, serving on its own thread until destroyed.

#include <httplib.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qnagent::testing {

// One request as the server received it.
struct SeenRequest {
  std::string method;
  // The request target exactly as it stood in the request line.
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string remote_address;
  int remote_port = 0;

  // The first header called `name` (in any letter case), or "".
  std::string header(const std::string& name) const;
};

struct LocalServerOptions {
  // PEM certificate and key: HTTPS when both are set, plain HTTP otherwise.
  std::string cert_file;
  std::string key_file;
  std::string bind_address = "127.0.0.1";
};

// An HTTP or HTTPS server that records every request and lets `handler`
// answer it (any method, any path).
class LocalServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Throws std::runtime_error when the certificate or the socket fails.
  explicit LocalServer(Handler handler, LocalServerOptions options = {});
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  int port() const { return port_; }
  // Everything received so far, oldest first.
  std::vector<SeenRequest> requests() const;

 private:
  Handler handler_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<SeenRequest> requests_;
};

// Answers each connection with `reply` byte for byte once the request has
// arrived (head and Content-Length body), then closes it; an empty `reply`
// closes without a word. For replies no HTTP server library would send.
class RawReplyServer {
 public:
  explicit RawReplyServer(std::string reply);
  ~RawReplyServer();
  RawReplyServer(const RawReplyServer&) = delete;
  RawReplyServer& operator=(const RawReplyServer&) = delete;

  int port() const { return port_; }
  // The number of connections accepted so far.
  int connections() const;
  // Each request received, byte for byte, oldest first.
  std::vector<std::string> requests() const;

 private:
  void Serve();

  std::string reply_;
  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mutex_;
  int connections_ = 0;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// Listens on 127.0.0.1 and never accepts: the system completes connections
// into its queue, and then nothing is ever read or answered.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
};

// A port on 127.0.0.1 where nothing listens (it was bound and released).
int ClosedLoopbackPort();

}  // namespace qnagent::testing

#endif  // QNAGENT_TESTS_SUPPORT_LOCAL_SERVERS_H_
