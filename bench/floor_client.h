#ifndef QNAGENT_BENCH_FLOOR_CLIENT_H_
#define QNAGENT_BENCH_FLOOR_CLIENT_H_

// The floor for a login over HTTPS: OpenSSL itself on one kept connection,
// each request written in one record, each reply read by its length, the
// TLS session resumed when the server closes the connection. The session
// kept is the one the new-session callback hands over: a TLS 1.3 ticket
// arrives after the handshake, with the first reply. No HTTP
// library, no text conversion: what is left is TLS and the server.

#include <openssl/ssl.h>

#include <string>
#include <vector>

namespace qnagent::bench {

class FloorClient {
 public:
  // `base` is "https://127.0.0.1:PORT"; `ca_file` the only trusted authority.
  FloorClient(const std::string& base, const std::string& ca_file);
  ~FloorClient();
  FloorClient(const FloorClient&) = delete;
  FloorClient& operator=(const FloorClient&) = delete;

  // Both posts of a login; returns the five values of the final page.
  // Throws std::runtime_error on any failure.
  std::vector<std::string> Login(const std::string& user, const std::string& password);

  // TLS handshakes made so far, and how many of them resumed a session.
  int handshakes() const { return handshakes_; }
  int resumed() const { return resumed_; }

 private:
  static int OnNewSession(SSL* ssl, SSL_SESSION* session);

  std::string Post(const std::string& path, const std::string& body);
  void Connect();
  void Disconnect();

  std::string host_;
  int port_ = 0;
  SSL_CTX* context_ = nullptr;
  SSL_SESSION* session_ = nullptr;
  SSL* ssl_ = nullptr;
  int socket_ = -1;
  int handshakes_ = 0;
  int resumed_ = 0;
};

}  // namespace qnagent::bench

#endif  // QNAGENT_BENCH_FLOOR_CLIENT_H_
