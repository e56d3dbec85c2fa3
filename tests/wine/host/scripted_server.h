#ifndef QNAGENT_TESTS_WINE_HOST_SCRIPTED_SERVER_H_
#define QNAGENT_TESTS_WINE_HOST_SCRIPTED_SERVER_H_

// A one-connection-at-a-time HTTP server on loopback for the Windows test
// programs: it answers every request with a fixed reply (or never answers),
// fast or one byte at a time, and keeps what it received.
// winsock2.h must come before windows.h, which would include the old winsock.h.
#include <winsock2.h>
// (kept apart so that the order stays)
#include <windows.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qnagent::wine_tests {

struct ScriptedServerOptions {
  // Listen on [::1] instead of 127.0.0.1.
  bool ipv6 = false;
  // Milliseconds between the reply's bytes from `drip_from` on; 0 sends it
  // at once.
  int drip_ms = 0;
  size_t drip_from = 0;
  // Serve further requests on a connection instead of closing it.
  bool keep_alive = false;
};

class ScriptedServer {
 public:
  // An empty `reply` never answers: the connection is held until the
  // server stops.
  explicit ScriptedServer(std::string reply, ScriptedServerOptions options = {})
      : reply_(std::move(reply)), options_(options) {
    if (options_.ipv6) {
      listener_ = socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_addr = in6addr_loopback;
      bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
      listen(listener_, 4);
      int length = sizeof address;
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
      port_ = ntohs(address.sin6_port);
    } else {
      listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
      listen(listener_, 4);
      int length = sizeof address;
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
      port_ = ntohs(address.sin_port);
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedServer() {
    stopping_ = true;
    thread_.join();
    closesocket(listener_);
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return port_; }
  // The last request received, byte for byte.
  std::string request() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.empty() ? std::string() : requests_.back();
  }
  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  int connections() const { return connections_; }

 private:
  // Waits for `socket` to be readable, giving up when the server stops.
  bool WaitReadable(SOCKET socket) {
    while (!stopping_) {
      // Waiting in select rather than a blocking call lets the destructor
      // stop the thread without relying on closesocket to wake it.
      fd_set ready;
      FD_ZERO(&ready);
      FD_SET(socket, &ready);
      timeval wait{0, 50000};
      if (select(0, &ready, nullptr, nullptr, &wait) > 0) return true;
    }
    return false;
  }

  // One request (head and Content-Length body); false when the client
  // closed or the server stops first.
  bool ReadRequest(SOCKET client, std::string& pending) {
    size_t wanted = std::string::npos;
    char buffer[4096];
    for (;;) {
      const size_t end = pending.find("\r\n\r\n");
      if (end != std::string::npos && wanted == std::string::npos) {
        size_t body = 0;
        const size_t header = Lower(pending.substr(0, end)).find("content-length:");
        if (header != std::string::npos) {
          body = std::strtoul(pending.c_str() + header + 15, nullptr, 10);
        }
        wanted = end + 4 + body;
      }
      if (pending.size() >= wanted) {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(pending.substr(0, wanted));
        pending.erase(0, wanted);
        return true;
      }
      if (!WaitReadable(client)) return false;
      const int got = recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      pending.append(buffer, static_cast<size_t>(got));
    }
  }

  void Answer(SOCKET client) {
    if (reply_.empty()) {
      // Silent: hold the connection open until the server stops.
      while (!stopping_) Sleep(20);
    } else if (options_.drip_ms > 0) {
      const size_t fast = std::min(options_.drip_from, reply_.size());
      if (fast > 0 &&
          send(client, reply_.data(), static_cast<int>(fast), 0) != static_cast<int>(fast)) {
        return;
      }
      for (size_t i = fast; i < reply_.size() && !stopping_; ++i) {
        if (send(client, reply_.data() + i, 1, 0) != 1) return;
        Sleep(static_cast<DWORD>(options_.drip_ms));
      }
    } else {
      send(client, reply_.data(), static_cast<int>(reply_.size()), 0);
    }
  }

  void Serve() {
    while (!stopping_) {
      if (!WaitReadable(listener_)) return;
      SOCKET client = accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      ++connections_;
      std::string pending;
      while (ReadRequest(client, pending)) {
        Answer(client);
        if (!options_.keep_alive) break;
      }
      shutdown(client, SD_BOTH);
      closesocket(client);
    }
  }

  static std::string Lower(std::string text) {
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return text;
  }

  std::string reply_;
  ScriptedServerOptions options_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

// "HTTP/1.1 STATUS" with `headers`, a Content-Length and "Connection: close".
inline std::string Reply(const std::string& status, const std::string& headers,
                         const std::string& body) {
  return "HTTP/1.1 " + status + "\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace qnagent::wine_tests

#endif  // QNAGENT_TESTS_WINE_HOST_SCRIPTED_SERVER_H_
