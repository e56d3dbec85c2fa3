/*
 * Accepts connections on a loopback socket and serves each on its own thread: the request head is
 * read and logged, then refused, or sent on to a loopback server with the bytes relayed both ways.
 * Serve runs on a thread of its own and starts one worker per accepted client, which calls Handle.
 * Each wait for input also polls the read end of stop_pipe_. The destructor writes one byte that
 * nobody reads, so the pipe stays readable and wakes every thread. The log is shared between
 * workers and the caller under mutex_.
 */
#include "support/test_proxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace qnagent::testing {
namespace {

// send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into a
// false return, where SIGPIPE would end the test process.
bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

bool SendAll(int fd, const std::string& data) { return SendAll(fd, data.data(), data.size()); }

// Connects to host:port when the host is a loopback name or address; -1
// otherwise: the proxy never reaches past this machine.
int ConnectLoopback(const std::string& host, const std::string& port) {
  std::string name = host;
  // getaddrinfo takes "::1" but not "[::1]".
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  if (name != "localhost" && name != "127.0.0.1" && name != "::1") return -1;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* entry = found; entry && fd < 0; entry = entry->ai_next) {
    fd = socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
    if (fd >= 0 && connect(fd, entry->ai_addr, entry->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  return fd;
}

// Splits "host:port" (host possibly in brackets); `fallback` when no port.
void SplitAuthority(const std::string& authority, const std::string& fallback, std::string& host,
                    std::string& port) {
  // A colon inside brackets belongs to an IPv6 address: "[::1]:8443" splits into "[::1]" and
  // "8443", while "[::1]" alone gets the fallback port.
  const size_t bracket = authority.rfind(']');
  const size_t colon = authority.rfind(':');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  } else {
    host = authority;
    port = fallback;
  }
}

// Copies bytes both ways until either side closes or `stop` is readable.
void Relay(int a, int b, int stop) {
  char buffer[16384];
  for (;;) {
    pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {stop, POLLIN, 0}};
    if (poll(fds, 3, -1) <= 0) return;
    if (fds[2].revents) return;
    for (int i = 0; i < 2; ++i) {
      // A hang-up or error also sets revents; recv then reports it and ends the relay.
      if (!fds[i].revents) continue;
      const ssize_t got = recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      if (!SendAll(fds[1 - i].fd, buffer, static_cast<size_t>(got))) return;
    }
  }
}

// `extra` holds complete header lines, each with its own line end.
std::string StatusReply(int status, const char* reason, const char* extra = "") {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + extra +
         "Content-Length: 0\r\nConnection: close\r\n\r\n";
}

}  // namespace

TestProxy::TestProxy(TestProxyOptions options) : options_(std::move(options)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, so bind picks a free one and getsockname writes it back into
  // address.
  socklen_t length = sizeof address;
  if (listener_ < 0 ||
      bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      listen(listener_, 16) != 0 || pipe(stop_pipe_) != 0) {
    throw std::runtime_error("cannot set up the test proxy's socket");
  }
  port_ = ntohs(address.sin_port);
  // Started last, because Serve uses the listener and the pipe at once.
  thread_ = std::thread([this] { Serve(); });
}

TestProxy::~TestProxy() {
  const char byte = 0;
  [[maybe_unused]] const ssize_t written = write(stop_pipe_[1], &byte, 1);
  // Serve is joined first since it alone adds to workers_. The descriptors are closed after all
  // joins because the threads still poll them.
  thread_.join();
  for (std::thread& worker : workers_) worker.join();
  close(listener_);
  close(stop_pipe_[0]);
  close(stop_pipe_[1]);
}

std::string TestProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> TestProxy::log() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

void TestProxy::Log(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.push_back(line);
  // Written under the lock, so lines from parallel workers do not mix.
  if (!options_.log_file.empty()) {
    std::ofstream(options_.log_file, std::ios::app) << line << "\n";
  }
}

void TestProxy::Serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) <= 0 || fds[1].revents) return;
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    workers_.emplace_back([this, client] {
      Handle(client);
      close(client);
    });
  }
}

void TestProxy::Handle(int client) {
  std::string head;
  char buffer[4096];
  size_t end = std::string::npos;
  // The blank line may be split between two reads, so the whole head is searched again each time.
  while ((end = head.find("\r\n\r\n")) == std::string::npos) {
    pollfd fds[2] = {{client, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) <= 0 || fds[1].revents) return;
    const ssize_t got = recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    head.append(buffer, static_cast<size_t>(got));
  }
  const std::string line = head.substr(0, head.find("\r\n"));
  Log(line);
  if (options_.refuse_with == 407) {
    SendAll(client, StatusReply(407, "Proxy Authentication Required",
                                "Proxy-Authenticate: Basic realm=\"test\"\r\n"));
    return;
  }
  if (options_.refuse_with != 0) {
    SendAll(client, StatusReply(options_.refuse_with, "Proxy Failure"));
    return;
  }
  const size_t first_space = line.find(' ');
  // Without any space, first_space + 1 wraps to 0 and the check below still catches it.
  const size_t second_space = line.find(' ', first_space + 1);
  if (first_space == std::string::npos || second_space == std::string::npos) return;
  const std::string method = line.substr(0, first_space);
  const std::string target = line.substr(first_space + 1, second_space - first_space - 1);
  std::string host;
  std::string port;
  std::string forwarded;
  if (method == "CONNECT") {
    SplitAuthority(target, "443", host, port);
  } else if (target.starts_with("http://")) {
    const size_t path = target.find('/', 7);
    SplitAuthority(target.substr(7, path - 7), "80", host, port);
    // The origin server gets the request in origin form.
    forwarded = method + " " + (path == std::string::npos ? "/" : target.substr(path)) +
                line.substr(second_space) + head.substr(line.size());
  } else {
    SendAll(client, StatusReply(400, "Bad Request"));
    return;
  }
  const int upstream = ConnectLoopback(host, port);
  if (upstream < 0) {
    SendAll(client, StatusReply(502, "Bad Gateway"));
    return;
  }
  // Bytes that arrived behind the CONNECT head already belong to the tunnel and must go upstream
  // before relaying starts.
  const bool ready = method == "CONNECT"
                         ? SendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n") &&
                               SendAll(upstream, head.substr(end + 4))
                         : SendAll(upstream, forwarded);
  if (ready) Relay(client, upstream, stop_pipe_[0]);
  close(upstream);
}

}  // namespace qnagent::testing
