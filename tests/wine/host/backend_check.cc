// backend_check: the Windows backends of the outside components, run for
// real under Wine: WinHTTP posts (against the test identity provider and a
// small scripted server of its own), the CNG cipher against the fixed
// vectors every build must reproduce, the Win32 file store under the
// settings file component, MultiByteToWideChar charsets and the module path.
//
//   backend_check PLAIN-PORT TLS-PORT UNTRUSTED-TLS-PORT WORK-FOLDER
//
// The three ports are test identity providers on localhost: plain HTTP,
// HTTPS with a trusted certificate authority, HTTPS with an untrusted one.
// winsock2.h must come before windows.h, which would include the old winsock.h.
#include <winsock2.h>
// (kept apart so that the order stays)
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/checks.h"
#include "outside/charset_decoding.h"
#include "outside/cipher_primitives.h"
#include "outside/http_post.h"
#include "outside/http_post_errors.h"
#include "outside/http_post_limits.h"
#include "outside/module_path.h"
#include "outside/settings_file.h"
#include "outside/text_cipher.h"
#include "outside/text_cipher_format.h"
#include "qnagent/automation_error.h"
#include "support/cipher_vectors.h"

namespace qnagent::wine_tests {
namespace {

using outside::HttpFailure;
using outside::Transport;

Checks checks;

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  return out;
}

std::wstring Wide(const Text& text) {
  return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

// A one-connection-at-a-time HTTP server on 127.0.0.1 that answers every
// request with `reply` (or, when `reply` is empty, never answers) and keeps
// the last request's bytes.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::string reply) : reply_(std::move(reply)) {
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 4);
    int length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedServer() {
    stopping_ = true;
    thread_.join();
    closesocket(listener_);
  }

  int port() const { return port_; }
  std::string request() const { return request_; }

 private:
  void Serve() {
    while (!stopping_) {
      // Waiting in select rather than accept lets the destructor stop the
      // thread without relying on closesocket to wake a blocked accept.
      fd_set ready;
      FD_ZERO(&ready);
      FD_SET(listener_, &ready);
      timeval wait{0, 50000};
      if (select(0, &ready, nullptr, nullptr, &wait) <= 0) continue;
      SOCKET client = accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      std::string received;
      char buffer[4096];
      size_t wanted = std::string::npos;
      while (received.size() < wanted) {
        const int got = recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        received.append(buffer, static_cast<size_t>(got));
        const size_t end = received.find("\r\n\r\n");
        if (end != std::string::npos && wanted == std::string::npos) {
          size_t body = 0;
          const size_t header = Lower(received).find("content-length:");
          if (header != std::string::npos && header < end) {
            body = std::strtoul(received.c_str() + header + 15, nullptr, 10);
          }
          wanted = end + 4 + body;
        }
      }
      request_ = received;
      if (reply_.empty()) {
        // Silent: hold the connection open until the server stops.
        while (!stopping_) Sleep(20);
      } else {
        send(client, reply_.data(), static_cast<int>(reply_.size()), 0);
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
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::string request_;
};

std::string Reply(const std::string& status, const std::string& headers, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The error of one post, or number 0 when it succeeded; `text` gets the reply.
struct PostOutcome {
  int32_t number = 0;
  std::string source;
  std::string description;
  Text text;
};

PostOutcome Post(const std::string& host, int32_t port, const std::string& path, const Text& body,
                 Transport transport) {
  PostOutcome outcome;
  Text host_text = FromUtf8(host);
  Text path_text = FromUtf8(path);
  try {
    outcome.text = outside::NewHttpPost()->Post(host_text, port, path_text, body, transport);
  } catch (const AutomationError& error) {
    outcome.number = error.number();
    outcome.source = ToUtf8(error.source());
    outcome.description = ToUtf8(error.description());
  }
  return outcome;
}

std::string Describe(const PostOutcome& outcome) {
  if (outcome.number == 0) return "reply \"" + ToUtf8(outcome.text).substr(0, 80) + "\"";
  return "error " + std::to_string(outcome.number) + " (" + outcome.source +
         "): " + outcome.description;
}

void CheckFailure(const PostOutcome& outcome, HttpFailure failure, const std::string& name) {
  checks.Check(outcome.number == static_cast<int32_t>(failure) &&
                   outcome.source == "QNAGENT.HttpPost" &&
                   outcome.description.starts_with("POST to "),
               name, Describe(outcome));
}

bool RunningUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

constexpr char kFirstPath[] = "/sso/loginSPProvideLoginInfoServlet";
const Text kLoginBody = u"name=demo&password=demo-pass-2026";

void CheckHttp(int plain_port, int tls_port, int untrusted_port) {
  PostOutcome plain = Post("localhost", plain_port, kFirstPath, kLoginBody, Transport::kPlain);
  checks.Check(plain.number == 0 && plain.text.starts_with(u"OK"),
               "WinHTTP posts a form over plain HTTP", Describe(plain));
  PostOutcome tls = Post("localhost", tls_port, kFirstPath, kLoginBody, Transport::kTls);
  checks.Check(tls.number == 0 && tls.text.starts_with(u"OK"),
               "WinHTTP posts over TLS to a server the Root store trusts", Describe(tls));
  CheckFailure(Post("localhost", untrusted_port, kFirstPath, kLoginBody, Transport::kTls),
               HttpFailure::kTlsRejected, "a certificate from an untrusted authority is refused");
  CheckFailure(Post("localhost", plain_port, kFirstPath, kLoginBody, Transport::kTls),
               HttpFailure::kTlsRejected, "TLS to a plain HTTP server fails as a TLS failure");
  CheckFailure(Post("local host", plain_port, "/", u"", Transport::kPlain), HttpFailure::kBadTarget,
               "a host name with a blank is refused before connecting");
  CheckFailure(Post("localhost", 0, "/", u"", Transport::kPlain), HttpFailure::kCannotConnect,
               "port 0 is not connected to");

  {
    // A port nothing listens on: bound, then released.
    SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int length = sizeof address;
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    closesocket(probe);
    CheckFailure(Post("localhost", ntohs(address.sin_port), "/", u"", Transport::kPlain),
                 HttpFailure::kCannotConnect, "a closed port is a connection failure");
  }

  {
    // GBK "密码" in the reply; UTF-8 "é" in the request body.
    ScriptedServer server(
        Reply("200 OK", "Content-Type: text/plain; charset=GBK\r\n", "\xC3\xDC\xC2\xEB"));
    PostOutcome outcome =
        Post("localhost", server.port(), "/p/q?x=1&y=%41", u"a=\u00E9", Transport::kPlain);
    checks.Check(outcome.number == 0 && outcome.text == u"\u5BC6\u7801",
                 "a GBK reply is decoded by its charset", Describe(outcome));
    const std::string request = server.request();
    checks.Check(request.starts_with("POST /p/q?x=1&y=%41 HTTP/1.1\r\n"),
                 "the path goes out exactly as given", request.substr(0, 60));
    checks.Check(request.find("\r\nContent-Type: application/x-www-form-urlencoded; "
                              "charset=UTF-8\r\n") != std::string::npos,
                 "the form content type names UTF-8", request);
    checks.Check(request.ends_with("\r\n\r\na=\xC3\xA9"), "the body is sent as UTF-8",
                 Hex(request.substr(request.size() > 8 ? request.size() - 8 : 0)));
  }
  {
    // GBK's two bytes, a four-byte sequence beyond the BMP, a bad byte.
    ScriptedServer server(Reply("200 OK", "Content-Type: text/plain; charset=gb18030\r\n",
                                "\xC3\xDC\x94\x39\xFC\x36\xFF"));
    PostOutcome outcome = Post("localhost", server.port(), "/", u"", Transport::kPlain);
    checks.Check(outcome.number == 0 && outcome.text == u"\u5BC6\U0001F600\uFFFD",
                 "a GB18030 reply decodes, a bad byte becoming U+FFFD", Describe(outcome));
  }
  {
    ScriptedServer server(Reply("302 Found",
                                "Location: http://localhost:1/elsewhere\r\n"
                                "Content-Type: text/plain\r\n",
                                "moved"));
    PostOutcome outcome = Post("localhost", server.port(), "/", u"", Transport::kPlain);
    checks.Check(outcome.number == 0 && outcome.text == u"moved",
                 "a redirect is not followed: its own body comes back", Describe(outcome));
  }
  {
    ScriptedServer server(
        Reply("500 Internal Server Error", "Content-Type: text/html\r\n", "<h3>Error report</h3>"));
    PostOutcome outcome = Post("localhost", server.port(), "/", u"", Transport::kPlain);
    checks.Check(outcome.number == 0 && outcome.text == u"<h3>Error report</h3>",
                 "an error status still returns the body", Describe(outcome));
  }
  {
    ScriptedServer server(Reply("200 OK", "Content-Type: text/plain; charset=x-no-such\r\n", "x"));
    CheckFailure(Post("localhost", server.port(), "/", u"", Transport::kPlain),
                 HttpFailure::kCharset, "an unknown charset is refused");
  }
  {
    outside::HttpPostLimits limits;
    limits.max_response_bytes = 16;
    const outside::ScopedHttpPostLimits scoped(limits);
    ScriptedServer server(Reply("200 OK", "Content-Type: text/plain\r\n", std::string(100, 'x')));
    CheckFailure(Post("localhost", server.port(), "/", u"", Transport::kPlain),
                 HttpFailure::kTooLarge, "a reply over the size cap is refused");
  }
  if (RunningUnderWine()) {
    // Wine's WinHTTP does not apply its time-outs to a server that accepts
    // and then stays silent; the call would wait for ever.
    std::printf("skip - a server that never answers times out (not under Wine)\n");
  } else {
    outside::HttpPostLimits limits;
    limits.total_timeout = std::chrono::milliseconds(700);
    const outside::ScopedHttpPostLimits scoped(limits);
    ScriptedServer silent("");
    const ULONGLONG start = GetTickCount64();
    const PostOutcome outcome = Post("localhost", silent.port(), "/", u"", Transport::kPlain);
    const ULONGLONG took = GetTickCount64() - start;
    CheckFailure(outcome, HttpFailure::kTimedOut, "a server that never answers times out");
    checks.Check(took < 5000, "the time-out is the configured one", std::to_string(took) + " ms");
  }
}

void CheckCipher() {
  // The same vectors the Linux build's tests pin: both builds write and read
  // exactly these texts.
  for (const testing::CipherVector& c : testing::kCipherVectors) {
    const std::string name = "cipher vector " + ToUtf8(c.sealed).substr(0, 24);
    try {
      const Text sealed = outside::SealWith(c.text, c.key, testing::FromHex(c.salt_hex),
                                            testing::FromHex(c.nonce_hex));
      checks.Check(sealed == c.sealed, name + " is written", ToUtf8(sealed));
      Text stored = c.sealed;
      Text key = c.key;
      const Text opened = outside::NewTextCipher()->Decrypt(stored, key);
      checks.Check(opened == c.text, name + " is read", ToUtf8(opened));
    } catch (const AutomationError& error) {
      checks.Check(false, name, error.what());
    }
  }
  try {
    Text text = u"secret";
    Text key = u"TeQuRiVa";
    Text sealed = outside::NewTextCipher()->Encrypt(text, key);
    Text other = outside::NewTextCipher()->Encrypt(text, key);
    checks.Check(sealed != other && outside::NewTextCipher()->Decrypt(sealed, key) == u"secret",
                 "Encrypt draws a fresh salt and nonce and Decrypt reverses it", ToUtf8(sealed));
    Text wrong = u"TeQuRiVb";
    int32_t number = 0;
    try {
      outside::NewTextCipher()->Decrypt(sealed, wrong);
    } catch (const AutomationError& error) {
      number = error.number();
    }
    checks.Check(number == static_cast<int32_t>(outside::CipherFailure::kCannotDecipher),
                 "a wrong key cannot decipher", std::to_string(number));
    checks.Check(Hex(outside::DeriveKey("password", "salt", 4096)) ==
                     "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a",
                 "PBKDF2-HMAC-SHA256 known answer");
    const std::string zero_key(32, '\0');
    const std::string zero_nonce(12, '\0');
    checks.Check(Hex(outside::SealAesGcm(zero_key, zero_nonce, std::string(16, '\0'))) ==
                     "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919",
                 "AES-256-GCM known answer");
    std::string plain;
    std::string altered = outside::SealAesGcm(zero_key, zero_nonce, "abc");
    altered[0] ^= 1;
    checks.Check(!outside::OpenAesGcm(zero_key, zero_nonce, altered, plain),
                 "an altered AES-256-GCM text does not verify");
  } catch (const AutomationError& error) {
    checks.Check(false, "the CNG cipher primitives work", error.what());
  }
}

// The error number a settings call raises, 0 when it succeeds.
template <class Call>
int32_t ErrorOf(Call call, std::string* description = nullptr) {
  try {
    call();
  } catch (const AutomationError& error) {
    if (description != nullptr) *description = ToUtf8(error.description());
    return error.number();
  }
  return 0;
}

void CheckSettingsFile(const std::wstring& work) {
  const std::wstring folder = work + L"\\settings";
  CreateDirectoryW(folder.c_str(), nullptr);
  const Text path = FromUtf8(Narrow(folder + L"\\config.ini"));
  const auto file = outside::NewSettingsFile();
  file->SetPath(path);
  checks.Check(file->ReadValue(u"Profile", u"SSOUrl", u"none") == u"none",
               "a missing settings file reads the default");
  const int32_t written = ErrorOf([&] {
    file->WriteValue(u"Profile", u"SSOUrl", u"https://localhost:1");
    file->WriteValue(u"Profile", u"LastUserName", u"张三");
    file->WriteValue(u"Version", u"CurrVersion", u"7");
  });
  checks.Check(written == 0, "values are written through the lock and the atomic replace",
               std::to_string(written));
  checks.Check(file->ReadValue(u"Profile", u"SSOUrl", u"") == u"https://localhost:1" &&
                   file->ReadValue(u"profile", u"lastusername", u"") == u"张三" &&
                   file->ReadValue(u"Version", u"CurrVersion", u"") == u"7",
               "what was written reads back");
  checks.Check(
      GetFileAttributesW((folder + L"\\config.ini.lock").c_str()) != INVALID_FILE_ATTRIBUTES,
      "the companion lock file is beside the settings file");
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\config.ini.tmp-*").c_str(), &found);
  checks.Check(search == INVALID_HANDLE_VALUE, "no temporary file is left behind");
  if (search != INVALID_HANDLE_VALUE) FindClose(search);

  SetFileAttributesW((folder + L"\\config.ini").c_str(), FILE_ATTRIBUTE_READONLY);
  std::string description;
  const int32_t refused =
      ErrorOf([&] { file->WriteValue(u"Profile", u"SSOUrl", u"changed"); }, &description);
  checks.Check(refused == static_cast<int32_t>(outside::SettingsFailure::kFileAccess) &&
                   description.starts_with("cannot write "),
               "a read-only settings file is refused", description);
  checks.Check(file->ReadValue(u"Profile", u"SSOUrl", u"") == u"https://localhost:1",
               "a refused write leaves the file as it was");
  SetFileAttributesW((folder + L"\\config.ini").c_str(), FILE_ATTRIBUTE_NORMAL);

  const auto missing = outside::NewSettingsFile();
  missing->SetPath(FromUtf8(Narrow(work + L"\\no-such-folder\\config.ini")));
  checks.Check(ErrorOf([&] { missing->WriteValue(u"Profile", u"A", u"b"); }) ==
                   static_cast<int32_t>(outside::SettingsFailure::kFileAccess),
               "a missing folder cannot be written");
}

void CheckCharsets() {
  struct Case {
    const char* bytes;
    const char* charset;
    Text text;
  };
  const Case cases[] = {
      {"\xC3\xDC\xC2\xEB", "gbk", u"密码"},
      {"\xC3\xDC\xC2\xEB", "GB2312", u"密码"},
      {"\xC3\xDC\xFF", "gbk", u"密\uFFFD"},
      {"\xC3\xDC\x94\x39\xFC\x36", "gb18030", u"密\U0001F600"},
      {"\x81\x30", "gb18030", u"\uFFFD0"},
      {"\xE5\xAF\x86\xC3", "utf-8", u"密\uFFFD"},
      {"\xE5\xAF\x86", "", u"密"},
      {"caf\xE9", "iso-8859-1", u"café"},
      {"\x80", "windows-1252", u"\u20AC"},
      {"\xB1\x4B", "big5", u"\u5BC6"},
  };
  for (const Case& c : cases) {
    Text text;
    const bool known = outside::DecodeCharset(c.bytes, c.charset, text);
    checks.Check(known && text == c.text,
                 std::string("charset \"") + c.charset + "\" decodes " + Hex(c.bytes),
                 known ? ToUtf8(text) : "unknown");
  }
  Text text;
  checks.Check(!outside::DecodeCharset("x", "x-no-such", text), "an unknown charset is reported");
}

void CheckModulePath() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path);
  folder.resize(folder.find_last_of(L'\\'));
  const Text reported = outside::ModuleFolder();
  checks.Check(Wide(reported) == folder, "the module folder is the folder of this program",
               ToUtf8(reported));
  checks.Check(outside::kPathSeparator == u'\\', "the path separator is a backslash");
}

}  // namespace
}  // namespace qnagent::wine_tests

int main(int argc, char** argv) {
  using namespace qnagent::wine_tests;
  if (argc != 5) {
    std::fprintf(stderr, "usage: backend_check PLAIN-PORT TLS-PORT UNTRUSTED-PORT WORK-FOLDER\n");
    return 2;
  }
  WSADATA winsock;
  WSAStartup(MAKEWORD(2, 2), &winsock);
  const int plain_port = std::atoi(argv[1]);
  const int tls_port = std::atoi(argv[2]);
  const int untrusted_port = std::atoi(argv[3]);
  const int length = MultiByteToWideChar(CP_UTF8, 0, argv[4], -1, nullptr, 0);
  std::wstring work(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, argv[4], -1, work.data(), length);
  work.pop_back();
  CreateDirectoryW(work.c_str(), nullptr);

  CheckHttp(plain_port, tls_port, untrusted_port);
  CheckCipher();
  CheckSettingsFile(work);
  CheckCharsets();
  CheckModulePath();
  WSACleanup();
  return checks.Finish();
}
