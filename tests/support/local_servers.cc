/*
 * Runs servers inside the test process for client code to connect to: one answers through a
 * handler over HTTP or HTTPS, one sends fixed bytes whatever it is asked, and one never accepts.
 * The first two work on a thread that the constructor starts and the destructor joins. That thread
 * records requests under a mutex, and tests read them as copies while it runs.
 */
#include "support/local_servers.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace qnagent::testing {
namespace {

// A TCP socket bound to 127.0.0.1 on a port the system picks.
int BindLoopback(int& port) {
  // Close-on-exec keeps programs started by a test from inheriting the socket and holding the port
  // open.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("cannot create a socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in address is still 0, which asks the system for a free one; getsockname then reads
  // back which it chose.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("cannot bind a loopback socket");
  }
  port = ntohs(address.sin_port);
  return fd;
}

// Reads one request (head, then as many body bytes as Content-Length says)
// or gives up after two seconds; returns what arrived.
std::string ReadRequest(int fd) {
  std::string data;
  // Stays npos until the blank line ending the head has arrived, since the full length is unknown
  // before that.
  size_t wanted = std::string::npos;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    if (wanted == std::string::npos) {
      const size_t end = data.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t body_length = 0;
        size_t line = data.find("\r\n");
        // Here line sits on the line break before a header, so the request line is skipped; the
        // last header's break is at end, which stops the loop.
        while (line < end) {
          const size_t next = data.find("\r\n", line + 2);
          const std::string header = data.substr(line + 2, next - line - 2);
          if (strncasecmp(header.c_str(), "content-length:", 15) == 0) {
            body_length = std::stoul(header.substr(15));
          }
          line = next;
        }
        // With the blank line found at 50 and a Content-Length of 10, the request is complete at
        // 50 + 4 + 10 = 64 bytes.
        wanted = end + 4 + body_length;
      }
    }
    if (wanted != std::string::npos && data.size() >= wanted) return data;
    pollfd ready{fd, POLLIN, 0};
    // Waits at most 100 ms at a time, so the deadline is checked even when the client sends
    // nothing.
    if (poll(&ready, 1, 100) <= 0) continue;
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return data;
    data.append(buffer, static_cast<size_t>(got));
  }
  return data;
}

}  // namespace

// Names match without regard to case and the first match wins. An absent header and an empty one
// both give an empty text.
std::string SeenRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return "";
}

LocalServer::LocalServer(Handler handler, LocalServerOptions options)
    : handler_(std::move(handler)) {
  // HTTPS needs both files; with only one of them given, the server speaks plain HTTP.
  if (!options.cert_file.empty() && !options.key_file.empty()) {
    server_ =
        std::make_unique<httplib::SSLServer>(options.cert_file.c_str(), options.key_file.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) throw std::runtime_error("cannot load " + options.cert_file);
  const auto record = [this](const httplib::Request& request, httplib::Response& response) {
    SeenRequest seen;
    seen.method = request.method;
    seen.target = request.target;
    seen.headers.assign(request.headers.begin(), request.headers.end());
    seen.body = request.body;
    seen.remote_address = request.remote_addr;
    seen.remote_port = request.remote_port;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(seen));
    }
    // Called after the lock is released, so a handler may itself call requests(), which already
    // includes the current request.
    handler_(request, response);
  };
  server_->Post(".*", record);
  server_->Get(".*", record);
  server_->Put(".*", record);
  // Binding happens before the thread starts, so a failure is thrown to the test and the port is
  // known once the constructor returns.
  port_ = server_->bind_to_any_port(options.bind_address);
  if (port_ <= 0) throw std::runtime_error("cannot listen on " + options.bind_address);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() has no effect until the accept loop runs.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LocalServer::~LocalServer() {
  server_->stop();
  thread_.join();
}

std::vector<SeenRequest> LocalServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

RawReplyServer::RawReplyServer(std::string reply) : reply_(std::move(reply)) {
  listener_ = BindLoopback(port_);
  if (listen(listener_, 16) != 0 || pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    close(listener_);
    throw std::runtime_error("cannot listen on a loopback socket");
  }
  thread_ = std::thread([this] { Serve(); });
}

RawReplyServer::~RawReplyServer() {
  const char stop = 's';
  (void)!write(stop_pipe_[1], &stop, 1);
  thread_.join();
  close(stop_pipe_[0]);
  close(stop_pipe_[1]);
  close(listener_);
}

int RawReplyServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::vector<std::string> RawReplyServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RawReplyServer::Serve() {
  for (;;) {
    pollfd ready[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    // The stop pipe is checked before accepting, so a connection still waiting at shutdown is not
    // served.
    if (poll(ready, 2, -1) < 0 || (ready[1].revents & POLLIN)) return;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard lock(mutex_);
      // Counted before reading, so a client that connects and sends nothing counts too, and the
      // count can run ahead of the recorded requests.
      ++connections_;
    }
    std::string request = ReadRequest(fd);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
    }
    size_t sent = 0;
    while (sent < reply_.size()) {
      // One send may take only part of the reply, hence the loop. MSG_NOSIGNAL turns a client that
      // has gone into an error instead of a signal that would end the test program.
      const ssize_t wrote = send(fd, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
      if (wrote <= 0) break;
      sent += static_cast<size_t>(wrote);
    }
    shutdown(fd, SHUT_WR);
    close(fd);
  }
}

// The system completes connections into the listen queue by itself, so a client connects and then
// waits for a reply that never comes.
SilentServer::SilentServer() {
  listener_ = BindLoopback(port_);
  if (listen(listener_, 16) != 0) {
    close(listener_);
    throw std::runtime_error("cannot listen on a loopback socket");
  }
}

SilentServer::~SilentServer() { close(listener_); }

int ClosedLoopbackPort() {
  int port = 0;
  // The socket was bound but never listened, and closing it gives the port up, so a connection
  // there finds no listener.
  close(BindLoopback(port));
  return port;
}

}  // namespace qnagent::testing
