#ifndef QNAGENT_TESTS_SUPPORT_TEST_IDP_H_
#define QNAGENT_TESTS_SUPPORT_TEST_IDP_H_

// A single sign-on server for tests, on loopback, over HTTPS with its own
// certificate authority (or plain HTTP). It answers the two posts of a login
// the way the real server does and records every request it receives.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qnagent::testing {

// Name/value pairs in the order they arrived, repeated names kept.
using FieldList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string path;
  FieldList headers;
  std::string body;
  // The decoded form fields of a POST body (UTF-8, "+" as a blank).
  FieldList fields;
  // The HTTP status the server answered with.
  int status = 0;
  // The client's address and port: requests with the same value came over
  // one connection.
  std::string connection;
};

// The five fields of a successful login's final page.
struct LoginFields {
  std::string saml_response;
  std::string sso_token;
  std::string check_time;
  std::string cipher_code;
  std::string iv;
};

struct TestIdpOptions {
  // The one account that logs in; its password must match on both posts.
  std::string user = "demo";
  std::string password = "demo-pass-2026";
  // Further accounts whose first post is always answered with their word,
  // whatever the password (for example "locked" -> "userLocked").
  std::map<std::string, std::string> statuses;
  // Plain HTTP instead of HTTPS.
  bool plain = false;
  // Keeps connections open between requests. Off by default: every reply
  // then says "Connection: close", so the server stops at once instead of
  // waiting for idle connections to time out.
  bool keep_alive = false;
  // With keep_alive, the requests one connection serves before the server
  // closes it; 0 keeps cpp-httplib's default (5).
  int keep_alive_requests = 0;
  std::string bind_address = "127.0.0.1";
  // 0 picks a free port.
  int port = 0;
  // The host written into base_url(); IPv6 literals get their brackets.
  std::string url_host = "127.0.0.1";
  // Where ca.pem, server.pem and server.key are written; empty means a fresh
  // temporary folder, removed again when the server stops.
  std::string cert_dir;
  // A certificate and key to serve instead of generated ones; `ca_file` then
  // names what a client should trust (the certificate itself by default).
  std::string cert_file;
  std::string key_file;
  std::string ca_file;
  // Text answered verbatim to every first post. It issues no request id, so
  // a scripted "OK..." meets the error page on the second post.
  std::optional<std::string> first_reply;
  // Page answered (status 200) to every second post.
  std::optional<std::string> second_page;
};

class TestIdp {
 public:
  // Binds, then serves on a background thread until destroyed. Throws
  // std::runtime_error when the certificates or the socket cannot be set up.
  explicit TestIdp(TestIdpOptions options = {});
  ~TestIdp();
  TestIdp(const TestIdp&) = delete;
  TestIdp& operator=(const TestIdp&) = delete;

  // "https://127.0.0.1:PORT" (or "http://..." when plain), no trailing "/".
  std::string base_url() const;
  int port() const;
  // The file a client must trust; empty when plain.
  std::string ca_file() const;

  // Everything received so far, oldest first.
  std::vector<RecordedRequest> requests() const;
  void clear_requests();
  // Every request id handed out in an "OK" reply, oldest first.
  std::vector<std::string> issued_request_ids() const;

  // Replace, or with nullopt restore, the normal answers.
  void set_first_reply(std::optional<std::string> reply);
  void set_second_page(std::optional<std::string> page);

  // Writes each request, once answered, as one JSON line to `path`
  // ({"method","path","status","fields":[[name,value],...],"body","connection"}).
  void record_to(const std::string& path);

  // The values the final page carries for `user` logging in under `req_id`:
  // SAMLResponse is base64 of a small assertion naming both, the others are
  // derived from a hash of them.
  static LoginFields FieldsFor(const std::string& user, const std::string& req_id);
  // The final page of a successful login, hidden inputs in the usual order.
  static std::string FinalPage(const LoginFields& fields);
  // A servlet container's error page for `status`, with `message` in it.
  static std::string ErrorPage(int status, const std::string& message);
  // Decodes an application/x-www-form-urlencoded body.
  static FieldList DecodeForm(const std::string& body);

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The value of the first field called `name`, or nullopt.
std::optional<std::string> FindField(const FieldList& fields, const std::string& name);

}  // namespace qnagent::testing

#endif  // QNAGENT_TESTS_SUPPORT_TEST_IDP_H_
