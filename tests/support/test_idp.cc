/*
 * Plays a two-step login server over HTTP or HTTPS on its own thread. The first request trades a
 * user name and password for a text reply that carries a new request ID; the second sends that ID
 * with the credentials again and gets an HTML page whose form values are computed from the user
 * and the ID. Requests are answered and logged under one mutex that the test's own calls share, so
 * scripted replies can be swapped between requests. Since the form values depend on nothing else,
 * a test can compute them itself and compare.
 */
#include "support/test_idp.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "support/test_certificates.h"

namespace qnagent::testing {
namespace {

constexpr char kFirstPath[] = "/sso/loginSPProvideLoginInfoServlet";
constexpr char kSecondPath[] = "/idpSSO";
constexpr char kTextType[] = "text/plain; charset=UTF-8";
constexpr char kHtmlType[] = "text/html; charset=UTF-8";

// Two digits per byte, high half first: the byte 0x0f becomes "0f".
std::string Hex(const unsigned char* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  return out;
}

// Hex SHA-256 of `label`, `user` and `req_id`, kept apart by NUL bytes so
// that no two different pairs hash alike.
std::string Digest(const std::string& label, const std::string& user, const std::string& req_id) {
  // The label makes the token, time, cipher and iv digests differ for one user and request.
  std::string input = label;
  input += '\0';
  input += user;
  input += '\0';
  input += req_id;
  unsigned char hash[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), hash);
  return Hex(hash, sizeof hash);
}

std::string Base64(const std::string& bytes) {
  // EVP_EncodeBlock writes four characters for each started group of three bytes, then a NUL. For
  // 4 bytes that is 4 * ((4 + 2) / 3) + 1 = 9; it returns 8, and the resize below drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(written));
  return out;
}

// Single quotes stay as they are, which is enough for the callers here: they put the text between
// tags or inside double-quoted attributes.
std::string XmlEscape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Returns -1 for anything else, which DecodeComponent uses to tell a real escape from a stray "%".
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes "+" and %XX; a "%" not followed by two hex digits stays as it is,
// as lenient servers do.
std::string DecodeComponent(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      // Skips the two digits; the loop's own step passes the "%". So "%41%zz" becomes "A%zz".
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// An IPv6 literal needs brackets in a URL, or its colons would run into the port: "::1" becomes
// "[::1]".
std::string UrlHost(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

std::string NewTempDir() {
  const char* tmp = getenv("TMPDIR");
  // mkdtemp overwrites the six X characters in place, so it needs a writable string, which then
  // holds the real path.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qnagent-idp-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a folder for certificates");
  return pattern;
}

// An array of two-element arrays rather than an object, so that the order of the fields and
// repeated names survive.
nlohmann::json PairsToJson(const FieldList& pairs) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& [name, value] : pairs) array.push_back({name, value});
  return array;
}

}  // namespace

// httplib calls the handler on its own threads while the test calls the public methods from
// others. What changes after start-up is therefore touched under mutex_, while the options,
// certificate paths and port are settled before the server thread starts.
class TestIdp::Impl {
 public:
  explicit Impl(TestIdpOptions options)
      : options_(std::move(options)),
        first_reply_(options_.first_reply),
        second_page_(options_.second_page) {
    // A constructor that throws does not get its destructor run, so a temporary certificate folder
    // has to be removed here.
    try {
      Bind();
    } catch (...) {
      Cleanup();
      throw;
    }
    // listen_after_bind blocks until stop(), hence the thread. The port is bound by then, so a
    // bind failure has already been thrown to the caller.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() has no effect until the accept loop runs, so wait for it.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~Impl() {
    // The order matters: stop() ends the accept loop, join() waits for the thread to leave
    // server_, and only then do the certificate files go.
    server_->stop();
    thread_.join();
    Cleanup();
  }

  std::string base_url() const {
    return std::string(options_.plain ? "http" : "https") + "://" + UrlHost(options_.url_host) +
           ":" + std::to_string(port_);
  }
  int port() const { return port_; }
  std::string ca_file() const { return ca_file_; }

  // Returns a copy, so the caller's list stays the same while more requests arrive.
  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Clears only the log: request IDs issued earlier stay listed and are still accepted.
  void clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }
  std::vector<std::string> issued_request_ids() const {
    std::lock_guard lock(mutex_);
    return issued_;
  }
  // nullopt brings back the normal credential check. A request being answered holds the mutex, so
  // it sees either the old reply or the new one.
  void set_first_reply(std::optional<std::string> reply) {
    std::lock_guard lock(mutex_);
    first_reply_ = std::move(reply);
  }
  void set_second_page(std::optional<std::string> page) {
    std::lock_guard lock(mutex_);
    second_page_ = std::move(page);
  }
  void record_to(const std::string& path) {
    std::lock_guard lock(mutex_);
    // Closing a stream that was never open sets its fail bit, which clear() takes off again.
    // Append mode keeps the lines already in the file.
    record_.close();
    record_.clear();
    record_.open(path, std::ios::app);
    if (!record_) throw std::runtime_error("cannot write " + path);
  }

 private:
  void Bind() {
    if (options_.plain) {
      server_ = std::make_unique<httplib::Server>();
    } else {
      SetUpCertificates();
      // SSLServer derives from Server, so the rest of the class handles both alike. A bad
      // certificate or key does not throw by itself but shows in is_valid().
      server_ = std::make_unique<httplib::SSLServer>(cert_file_.c_str(), key_file_.c_str());
      if (!server_->is_valid()) {
        throw std::runtime_error("cannot load the certificate " + cert_file_ + " and key " +
                                 key_file_);
      }
    }
    // Headers and body leave as separate TLS records; with Nagle's algorithm
    // the second waits for the client's delayed ACK, some 40 ms per reply.
    server_->set_tcp_nodelay(true);
    // The server cannot stop while a worker waits on an idle kept-alive
    // connection (up to five seconds), and clients that pool connections
    // keep one open for as long as they live.
    if (!options_.keep_alive) {
      // One request per connection: the server closes it after the reply. When keep_alive is on
      // and keep_alive_requests is zero, httplib's own limit stays.
      server_->set_keep_alive_max_count(1);
    } else if (options_.keep_alive_requests > 0) {
      server_->set_keep_alive_max_count(static_cast<size_t>(options_.keep_alive_requests));
    }
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
      Handle(request, response);
    };
    // The other methods are routed to the same handler so that they too are logged and get the 405
    // page.
    server_->Post(".*", handler);
    server_->Get(".*", handler);
    server_->Put(".*", handler);
    server_->Delete(".*", handler);
    server_->Patch(".*", handler);
    server_->Options(".*", handler);
    // Port 0 lets the system choose, and the call returns the port chosen. If either way of
    // binding fails, port_ is not positive, which the test below turns into an exception.
    if (options_.port == 0) {
      port_ = server_->bind_to_any_port(options_.bind_address);
    } else if (server_->bind_to_port(options_.bind_address, options_.port)) {
      port_ = options_.port;
    }
    if (port_ <= 0) {
      throw std::runtime_error("cannot listen on " + options_.bind_address + " port " +
                               std::to_string(options_.port));
    }
  }

  void SetUpCertificates() {
    // Files given by the caller are used as they are. An empty key_file means that the certificate
    // file holds the key too, and an empty ca_file means that the certificate itself is what
    // clients trust.
    if (!options_.cert_file.empty()) {
      cert_file_ = options_.cert_file;
      key_file_ = options_.key_file.empty() ? options_.cert_file : options_.key_file;
      ca_file_ = options_.ca_file.empty() ? options_.cert_file : options_.ca_file;
      return;
    }
    std::string dir = options_.cert_dir;
    if (dir.empty()) {
      dir = NewTempDir();
      // Recorded before any file is written, so Cleanup removes the folder even if making the
      // certificates throws. A folder given in cert_dir is not recorded and so is left in place.
      owned_dir_ = dir;
    }
    std::vector<std::string> names = {"localhost", "127.0.0.1", "::1"};
    for (const std::string& host : {options_.url_host, options_.bind_address}) {
      if (std::find(names.begin(), names.end(), host) == names.end()) names.push_back(host);
    }
    const TestCertificates certificates = MakeTestCertificates(dir, names);
    cert_file_ = certificates.cert_file;
    key_file_ = certificates.key_file;
    ca_file_ = certificates.ca_file;
  }

  // Does nothing when no folder is owned. Errors are dropped because this also runs in the
  // destructor and while another exception is being handled.
  void Cleanup() {
    if (owned_dir_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(owned_dir_, ignored);
    owned_dir_.clear();
  }

  bool Knows(const std::string& user, const std::string& password) const {
    return user == options_.user && password == options_.password;
  }

  // Parses the request before taking the mutex, then answers and logs it while holding it.
  // Requests from several connections are thus answered one at a time, and the log has the order
  // in which they were answered.
  void Handle(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest record;
    record.method = request.method;
    record.path = request.path;
    // A request in absolute form (what Wine's WinHTTP sends inside a proxy
    // tunnel) names the same resource; servers must accept it.
    for (const char* scheme : {"http://", "https://"}) {
      if (record.path.starts_with(scheme)) {
        const size_t slash = record.path.find('/', std::string_view(scheme).size());
        record.path = slash == std::string::npos ? "/" : record.path.substr(slash);
      }
    }
    record.headers.assign(request.headers.begin(), request.headers.end());
    record.body = request.body;
    record.fields = DecodeForm(request.body);
    // Requests sent over one kept-alive connection share this text, so a test can see whether a
    // client reused its connection.
    record.connection = request.remote_addr + ":" + std::to_string(request.remote_port);

    std::lock_guard lock(mutex_);
    // The method is tested before the path, so a GET to an unknown path gets 405, not 404.
    if (request.method != "POST") {
      response.status = 405;
      response.set_content(ErrorPage(405, "Method Not Allowed"), kHtmlType);
    } else if (record.path == kFirstPath) {
      AnswerFirst(record.fields, response);
    } else if (record.path == kSecondPath) {
      AnswerSecond(record.fields, response);
    } else {
      response.status = 404;
      response.set_content(ErrorPage(404, "Not Found"), kHtmlType);
    }
    // Copied only now, because the branches above set the status.
    record.status = response.status;
    if (record_.is_open()) {
      const nlohmann::json line = {
          {"method", record.method}, {"path", record.path},
          {"status", record.status}, {"fields", PairsToJson(record.fields)},
          {"body", record.body},     {"connection", record.connection}};
      // A body may hold bytes that are not UTF-8, on which dump() would throw by default;
      // `replace` writes a substitute character instead. An indent of -1 keeps each request on one
      // line.
      record_ << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
      // Flushed at once so that another process can read the line while this one is still running.
      record_.flush();
    }
    // The handler returns before httplib sends the reply, so a client that has its answer will
    // find its request in the log. This comes last because it empties `record`.
    requests_.push_back(std::move(record));
  }

  // The outcome is in the body; the HTTP status is 200 even for a refused login. A missing field
  // counts as an empty string.
  void AnswerFirst(const FieldList& fields, httplib::Response& response) {
    std::string reply;
    if (first_reply_) {
      // Nothing is issued: a scripted "OK..." leads to the error page.
      reply = *first_reply_;
    } else {
      const std::string user = FindField(fields, "name").value_or("");
      const std::string password = FindField(fields, "password").value_or("");
      // A reply set for a user name wins over the credential check, whatever the password, and
      // issues no ID.
      const auto status = options_.statuses.find(user);
      if (status != options_.statuses.end()) {
        reply = status->second;
      } else if (user != options_.user) {
        reply = "userNotFound";
      } else if (password != options_.password) {
        reply = "wrongPassword";
      } else {
        const std::string id = NewRequestId();
        // The set answers lookups in AnswerSecond, and the list keeps the order of issue for the
        // test.
        valid_ids_.insert(id);
        issued_.push_back(id);
        reply = "OK" + id;
      }
    }
    response.status = 200;
    response.set_content(reply, kTextType);
  }

  void AnswerSecond(const FieldList& fields, httplib::Response& response) {
    // A scripted page is sent without a look at the fields, so any ID or password gets it.
    if (second_page_) {
      response.status = 200;
      response.set_content(*second_page_, kHtmlType);
      return;
    }
    const std::optional<std::string> id = FindField(fields, "ReqID");
    const std::string user = FindField(fields, "name").value_or("");
    const std::string password = FindField(fields, "password").value_or("");
    std::string problem;
    // The ID is tested before the credentials, so a request wrong in both reports the unknown ID.
    // An empty `problem` also proves that `id` holds a value, which *id below relies on.
    if (!id || !valid_ids_.contains(*id)) {
      problem = "Unknown authentication request";
    } else if (!Knows(user, password)) {
      problem = "Authentication failed";
    }
    if (!problem.empty()) {
      response.status = 500;
      response.set_content(ErrorPage(500, problem), kHtmlType);
      return;
    }
    response.status = 200;
    response.set_content(FinalPage(FieldsFor(user, *id)), kHtmlType);
  }

  // Twelve random bytes give "R" and 24 hex digits, 25 characters in all. The caller must hold the
  // mutex, because drawing a number changes random_.
  std::string NewRequestId() {
    unsigned char bytes[12];
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(random_());
    return "R" + Hex(bytes, sizeof bytes);
  }

  TestIdpOptions options_;
  std::string cert_file_;
  std::string key_file_;
  std::string ca_file_;
  std::filesystem::path owned_dir_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = -1;
  std::thread thread_;

  // Guards the members declared below it.
  mutable std::mutex mutex_;
  std::optional<std::string> first_reply_;
  std::optional<std::string> second_page_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::string> issued_;
  std::set<std::string> valid_ids_;
  std::ofstream record_;
  std::mt19937_64 random_{std::random_device()()};
};

TestIdp::TestIdp(TestIdpOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which the class
// definition above provides.
TestIdp::~TestIdp() = default;

std::string TestIdp::base_url() const { return impl_->base_url(); }
int TestIdp::port() const { return impl_->port(); }
std::string TestIdp::ca_file() const { return impl_->ca_file(); }
std::vector<RecordedRequest> TestIdp::requests() const { return impl_->requests(); }
void TestIdp::clear_requests() { impl_->clear_requests(); }
std::vector<std::string> TestIdp::issued_request_ids() const { return impl_->issued_request_ids(); }
void TestIdp::set_first_reply(std::optional<std::string> reply) {
  impl_->set_first_reply(std::move(reply));
}
void TestIdp::set_second_page(std::optional<std::string> page) {
  impl_->set_second_page(std::move(page));
}
void TestIdp::record_to(const std::string& path) { impl_->record_to(path); }

// The result depends on the two arguments alone, so a test can call this with an issued ID and
// compare the fields with what its client extracted.
LoginFields TestIdp::FieldsFor(const std::string& user, const std::string& req_id) {
  LoginFields fields;
  const std::string assertion =
      "<samlp:Response xmlns:samlp=\"urn:oasis:names:tc:SAML:2.0:protocol\" InResponseTo=\"" +
      XmlEscape(req_id) +
      "\"><saml:Assertion xmlns:saml=\"urn:oasis:names:tc:SAML:2.0:assertion\">"
      "<saml:Subject><saml:NameID>" +
      XmlEscape(user) + "</saml:NameID></saml:Subject></saml:Assertion></samlp:Response>";
  fields.saml_response = Base64(assertion);
  // Forty of the digest's 64 hex digits follow the prefix, 43 characters in all.
  fields.sso_token = "ST-" + Digest("token", user, req_id).substr(0, 40);
  // Thirteen digits, like a time in milliseconds, but fixed by the inputs.
  const std::string time_hash = Digest("time", user, req_id);
  fields.check_time = "17";
  // Adds eleven digits to "17", one for each of the first eleven hex digits: 'c' is 12, and 12 %
  // 10 gives '2'. The hash has 64 characters, so the index stays in range.
  for (size_t i = 0; fields.check_time.size() < 13; ++i) {
    fields.check_time += static_cast<char>('0' + HexValue(time_hash[i]) % 10);
  }
  fields.cipher_code = Digest("cipher", user, req_id).substr(0, 32);
  fields.iv = Digest("iv", user, req_id).substr(0, 32);
  return fields;
}

// Values go into the attributes as given. Those from FieldsFor are Base64, hex or digits, so they
// hold no quote that would end an attribute early; other callers must pass text that fits there.
std::string TestIdp::FinalPage(const LoginFields& fields) {
  const auto input = [](const char* name, const std::string& value) {
    return std::string("    <input type=\"hidden\" name=\"") + name + "\" value=\"" + value +
           "\">\n";
  };
  return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"UTF-8\">\n"
         "<title>Redirecting</title>\n</head>\n"
         "<body onload=\"document.forms[0].submit()\">\n"
         "  <form method=\"post\" action=\"https://sp.invalid/acs\">\n" +
         input("SAMLResponse", fields.saml_response) + input("ssoToken", fields.sso_token) +
         input("checkTime", fields.check_time) + input("cipherCode", fields.cipher_code) +
         input("iv", fields.iv) +
         "    <noscript><input type=\"submit\" value=\"Continue\"></noscript>\n"
         "  </form>\n</body>\n</html>\n";
}

std::string TestIdp::ErrorPage(int status, const std::string& message) {
  // Any status other than 404 and 405 gets the reason for 500.
  const std::string reason = status == 404   ? "Not Found"
                             : status == 405 ? "Method Not Allowed"
                                             : "Internal Server Error";
  const std::string title = "HTTP Status " + std::to_string(status) + " \u2013 " + reason;
  return "<!doctype html><html lang=\"en\"><head><title>" + title +
         "</title><style type=\"text/css\">body {font-family:Tahoma,Arial,sans-serif;}"
         "</style></head><body><h1>" +
         title + "</h1><hr class=\"line\" /><p><b>Type</b> Exception Report</p><p><b>Message</b> " +
         XmlEscape(message) +
         "</p><p><b>Description</b> The server encountered an unexpected condition that "
         "prevented it from fulfilling the request.</p><h3>Error report</h3>"
         "<hr class=\"line\" /><h3>Test Servlet Container</h3></body></html>";
}

// Splits first and decodes afterwards, so an escaped "&" or "=" stays inside its field.
// "a=1&b&c=x=y" gives a with "1", b with "" and c with "x=y". Order and repeated names are kept.
FieldList TestIdp::DecodeForm(const std::string& body) {
  FieldList fields;
  // Without this an empty body would yield one field with an empty name.
  if (body.empty()) return fields;
  size_t start = 0;
  while (true) {
    const size_t end = body.find('&', start);
    // With no further "&" the length passed is npos, which takes the rest of the body.
    const std::string pair = body.substr(start, end == std::string::npos ? end : end - start);
    const size_t equals = pair.find('=');
    if (equals == std::string::npos) {
      fields.emplace_back(DecodeComponent(pair), "");
    } else {
      fields.emplace_back(DecodeComponent(pair.substr(0, equals)),
                          DecodeComponent(pair.substr(equals + 1)));
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return fields;
}

// The first match wins and letter case counts. nullopt means that the field is absent, while a
// field sent without a value gives "".
std::optional<std::string> FindField(const FieldList& fields, const std::string& name) {
  for (const auto& [key, value] : fields) {
    if (key == name) return value;
  }
  return std::nullopt;
}

}  // namespace qnagent::testing
