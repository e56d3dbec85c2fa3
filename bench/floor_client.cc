#include "floor_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "login_form.h"

namespace qnagent::bench {
namespace {

// The header `name` (lower case) of `head`, or "".
std::string HeaderValue(const std::string& head, const std::string& name) {
  size_t at = 0;
  // Starting at the first line break skips the status line.
  while ((at = head.find("\r\n", at)) != std::string::npos) {
    at += 2;
    size_t i = 0;
    while (i < name.size() && at + i < head.size() &&
           std::tolower(static_cast<unsigned char>(head[at + i])) == name[i]) {
      ++i;
    }
    // The colon must follow directly, so a longer header name with the same beginning does not
    // match.
    if (i == name.size() && head.compare(at + i, 1, ":") == 0) {
      size_t begin = at + i + 1;
      while (begin < head.size() && head[begin] == ' ') ++begin;
      // The last header has no line break after it, as Post cuts the head before the blank line;
      // find then gives npos and substr takes the rest.
      return head.substr(begin, head.find("\r\n", begin) - begin);
    }
  }
  return "";
}

}  // namespace

FloorClient::FloorClient(const std::string& base, const std::string& ca_file) {
  const size_t colon = base.rfind(':');
  if (!base.starts_with("https://") || colon == std::string::npos || colon < 8) {
    throw std::runtime_error("floor client: not https://HOST:PORT: " + base);
  }
  // The close_notify sent at a disconnect may meet a socket the server has
  // already reset; that must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  host_ = base.substr(8, colon - 8);
  port_ = std::atoi(base.c_str() + colon + 1);
  context_ = SSL_CTX_new(TLS_client_method());
  if (!context_ || SSL_CTX_load_verify_locations(context_, ca_file.c_str(), nullptr) != 1) {
    throw std::runtime_error("floor client: cannot load " + ca_file);
  }
  SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
  // Sessions come to OnNewSession, for TLS 1.2 at the handshake and for
  // TLS 1.3 when a ticket arrives; OpenSSL keeps no cache of its own.
  SSL_CTX_set_session_cache_mode(context_,
                                 SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(context_, OnNewSession);
}

int FloorClient::OnNewSession(SSL* ssl, SSL_SESSION* session) {
  auto* client = static_cast<FloorClient*>(SSL_get_app_data(ssl));
  if (client->session_) SSL_SESSION_free(client->session_);
  client->session_ = session;
  return 1;  // the reference is the client's now
}

FloorClient::~FloorClient() {
  // Goes first because it may store a new session in session_, which the next line releases.
  Disconnect();
  if (session_) SSL_SESSION_free(session_);
  SSL_CTX_free(context_);
}

void FloorClient::Connect() {
  socket_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port_));
  inet_pton(AF_INET, host_.c_str(), &address.sin_addr);
  const int one = 1;
  setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("floor client: cannot connect");
  }
  ssl_ = SSL_new(context_);
  SSL_set_fd(ssl_, socket_);
  SSL_set1_host(ssl_, host_.c_str());
  SSL_set_app_data(ssl_, this);
  if (session_) SSL_set_session(ssl_, session_);
  if (SSL_connect(ssl_) != 1) throw std::runtime_error("floor client: TLS handshake failed");
  ++handshakes_;
  if (SSL_session_reused(ssl_)) ++resumed_;
}

void FloorClient::Disconnect() {
  if (ssl_) {
    // Freed without a close_notify sent, a connection counts as broken and
    // OpenSSL marks its session not resumable: the session kept above
    // would then never be offered again.
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
}

std::string FloorClient::Post(const std::string& path, const std::string& body) {
  if (!ssl_) Connect();
  const std::string request = "POST " + path + " HTTP/1.1\r\nHost: " + host_ + ":" +
                              std::to_string(port_) +
                              "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                              "Content-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  if (SSL_write(ssl_, request.data(), static_cast<int>(request.size())) <= 0) {
    throw std::runtime_error("floor client: write failed");
  }
  std::string reply;
  char chunk[16384];
  size_t head_end = std::string::npos;
  size_t length = 0;
  // The length is unknown until the head is complete. With head_end 100 and length 20, reading
  // goes on until 124 bytes are there, 4 of them the blank line.
  while (head_end == std::string::npos || reply.size() < head_end + 4 + length) {
    const int n = SSL_read(ssl_, chunk, sizeof chunk);
    if (n <= 0) throw std::runtime_error("floor client: the reply ended early");
    reply.append(chunk, static_cast<size_t>(n));
    // Searches the whole reply again, since the blank line may be split between two reads.
    if (head_end == std::string::npos && (head_end = reply.find("\r\n\r\n")) != std::string::npos) {
      length = std::strtoul(HeaderValue(reply.substr(0, head_end), "content-length").c_str(),
                            nullptr, 10);
    }
  }
  if (HeaderValue(reply.substr(0, head_end), "connection") == "close") Disconnect();
  return reply.substr(head_end + 4, length);
}

std::vector<std::string> FloorClient::Login(const std::string& user, const std::string& password) {
  const std::string first = Post(kFirstPath, LoginForm("", user, password));
  // The text after "OK" is the request id: "OKabc" puts "abc" into the second form.
  if (!first.starts_with("OK")) throw std::runtime_error("floor client: first reply " + first);
  const std::string page = Post(kSecondPath, LoginForm(first.substr(2), user, password));
  std::vector<std::string> values;
  for (const char* name : kResultFields) values.push_back(HiddenValue(page, name));
  return values;
}

}  // namespace qnagent::bench
