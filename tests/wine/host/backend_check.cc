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

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/checks.h"
#include "host/scripted_server.h"
#include "outside/cipher/cipher_primitives.h"
#include "outside/cipher/text_cipher.h"
#include "outside/cipher/text_cipher_format.h"
#include "outside/common/module_path.h"
#include "outside/http/http_post.h"
#include "outside/http/http_post_errors.h"
#include "outside/http/http_post_limits.h"
#include "outside/settings_file/settings_file.h"
#include "outside/text/charset_decoding.h"
#include "outside/text/wide_text.h"
#include "qnagent/automation_error.h"
#include "settings/cipher_key.h"
#include "support/cipher_vectors.h"
#include "support/hex.h"
#include "support/raised_error.h"

namespace qnagent::wine_tests {
namespace {

using outside::HttpFailure;
using outside::Transport;

// Shared by all the check functions below, and main returns its Finish() as the exit status. Its
// counters are plain integers, so the helper threads in this program must not call it; they only
// read, sleep or close handles.
Checks checks;

// The error of one post, or number 0 when it succeeded; `text` gets the reply.
struct PostOutcome {
  // Zero stands for success, so both Describe and the checks on a successful reply test this field
  // before they look at the text.
  int32_t number = 0;
  std::string source;
  std::string description;
  Text text;
};

// Each call posts through a newly made object, so no case depends on the one before it. A thrown
// AutomationError becomes a value the checks can compare; any other exception type passes through
// and ends the program before its "done" line.
PostOutcome Post(const std::string& host, int32_t port, const std::string& path, const Text& body,
                 Transport transport) {
  PostOutcome outcome;
  Text host_text = FromUtf8(host);
  Text path_text = FromUtf8(path);
  try {
    // When the post throws, this assignment does not happen and the text stays empty.
    outcome.text = outside::NewHttpPost()->Post(host_text, port, path_text, body, transport);
  } catch (const AutomationError& error) {
    outcome.number = error.number();
    outcome.source = ToUtf8(error.source());
    outcome.description = ToUtf8(error.description());
  }
  return outcome;
}

std::string Describe(const PostOutcome& outcome) {
  // The cut to 80 counts UTF-8 bytes, not characters; it keeps a long reply from filling the
  // report line.
  if (outcome.number == 0) return "reply \"" + ToUtf8(outcome.text).substr(0, 80) + "\"";
  return "error " + std::to_string(outcome.number) + " (" + outcome.source +
         "): " + outcome.description;
}

// Passes only when the number, the source and the start of the description all fit, so an error of
// the right kind raised by another component still fails the check.
void CheckFailure(const PostOutcome& outcome, HttpFailure failure, const std::string& name) {
  checks.Check(outcome.number == static_cast<int32_t>(failure) &&
                   outcome.source == "QNAGENT.HttpPost" &&
                   outcome.description.starts_with("POST to "),
               name, Describe(outcome));
}

constexpr char kFirstPath[] = "/sso/loginSPProvideLoginInfoServlet";
const Text kLoginBody = u"name=demo&password=demo-pass-2026";

void CheckHttp(int plain_port, int tls_port, int untrusted_port) {
  // Only the start of the reply is compared, so whatever the provider sends after "OK" does not
  // matter here.
  PostOutcome plain = Post("localhost", plain_port, kFirstPath, kLoginBody, Transport::kPlain);
  checks.Check(plain.number == 0 && plain.text.starts_with(u"OK"),
               "WinHTTP posts a form over plain HTTP", Describe(plain));
  PostOutcome tls = Post("localhost", tls_port, kFirstPath, kLoginBody, Transport::kTls);
  checks.Check(tls.number == 0 && tls.text.starts_with(u"OK"),
               "WinHTTP posts over TLS to a server the Root store trusts", Describe(tls));
  // Host, path, body and transport are the same as in the successful TLS post above; only the port
  // differs, which leaves the server's certificate as the reason for the refusal.
  CheckFailure(Post("localhost", untrusted_port, kFirstPath, kLoginBody, Transport::kTls),
               HttpFailure::kTlsRejected, "a certificate from an untrusted authority is refused");
  // The plain HTTP port does have a server behind it, so the connection itself can be made and it
  // is the TLS handshake that fails. The expected failure is therefore kTlsRejected and not
  // kCannotConnect.
  CheckFailure(Post("localhost", plain_port, kFirstPath, kLoginBody, Transport::kTls),
               HttpFailure::kTlsRejected, "TLS to a plain HTTP server fails as a TLS failure");
  // The port is one that answers, so kBadTarget can only come from the host name and not from a
  // failed connection.
  CheckFailure(Post("local host", plain_port, "/", u"", Transport::kPlain), HttpFailure::kBadTarget,
               "a host name with a blank is refused before connecting");
  CheckFailure(Post("localhost", 0, "/", u"", Transport::kPlain), HttpFailure::kCannotConnect,
               "port 0 is not connected to");

  {
    // A port nothing listens on: bound, then released.
    SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // The port stays 0 from the zero initialisation, which makes bind choose a free one;
    // getsockname then writes the chosen number back into the same structure.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Both input and output: getsockname reads the room available from it and stores the size of
    // the address in it.
    int length = sizeof address;
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    closesocket(probe);
    // The structure holds the port in network byte order, whereas Post takes an ordinary integer,
    // hence ntohs.
    CheckFailure(Post("localhost", ntohs(address.sin_port), "/", u"", Transport::kPlain),
                 HttpFailure::kCannotConnect, "a closed port is a connection failure");
  }

  {
    // GBK "密码" in the reply; UTF-8 "é" in the request body.
    ScriptedServer server(
        Reply("200 OK", "Content-Type: text/plain; charset=GBK\r\n", "\xC3\xDC\xC2\xEB"));
    // The query carries "%41", the escaped form of "A". A client that decoded or normalised the
    // path would send "A", or escape the percent sign again, and the request line check below
    // would fail.
    PostOutcome outcome =
        Post("localhost", server.port(), "/p/q?x=1&y=%41", u"a=\u00E9", Transport::kPlain);
    checks.Check(outcome.number == 0 && outcome.text == u"\u5BC6\u7801",
                 "a GBK reply is decoded by its charset", Describe(outcome));
    const std::string request = server.request();
    checks.Check(request.starts_with("POST /p/q?x=1&y=%41 HTTP/1.1\r\n"),
                 "the path goes out exactly as given", request.substr(0, 60));
    // The leading and trailing line breaks make this match one whole header line, so extra
    // parameters or a different spelling of the value fail the check.
    checks.Check(request.find("\r\nContent-Type: application/x-www-form-urlencoded; "
                              "charset=UTF-8\r\n") != std::string::npos,
                 "the form content type names UTF-8", request);
    // U+00E9 is C3 A9 in UTF-8. The expected ending is four bytes of line breaks plus four of
    // body, and the report shows exactly the last eight bytes in hex, or the whole request if it
    // is shorter.
    checks.Check(request.ends_with("\r\n\r\na=\xC3\xA9"), "the body is sent as UTF-8",
                 testing::ToHex(request.substr(request.size() > 8 ? request.size() - 8 : 0)));
  }
  {
    // GBK's two bytes, a four-byte sequence beyond the BMP, a bad byte.
    ScriptedServer server(Reply("200 OK", "Content-Type: text/plain; charset=gb18030\r\n",
                                "\xC3\xDC\x94\x39\xFC\x36\xFF"));
    // C3 DC gives U+5BC6. The four bytes 94 39 FC 36 give 4*12600 + 9*1260 + 123*10 + 6 = 62976,
    // or F600 hex, above 10000 hex: U+1F600, which takes two UTF-16 units. The final FF starts no
    // valid sequence.
    PostOutcome outcome = Post("localhost", server.port(), "/", u"", Transport::kPlain);
    checks.Check(outcome.number == 0 && outcome.text == u"\u5BC6\U0001F600\uFFFD",
                 "a GB18030 reply decodes, a bad byte becoming U+FFFD", Describe(outcome));
  }
  {
    ScriptedServer server(Reply("302 Found",
                                "Location: http://localhost:1/elsewhere\r\n"
                                "Content-Type: text/plain\r\n",
                                "moved"));
    // Following the redirect would lead to port 1 and yield an error or another body, so getting
    // "moved" back shows that the first reply was the one returned.
    PostOutcome outcome = Post("localhost", server.port(), "/", u"", Transport::kPlain);
    checks.Check(outcome.number == 0 && outcome.text == u"moved",
                 "a redirect is not followed: its own body comes back", Describe(outcome));
  }
  {
    ScriptedServer server(
        Reply("500 Internal Server Error", "Content-Type: text/html\r\n", "<h3>Error report</h3>"));
    // Callers get no error for an HTTP error status and have to judge the outcome from the text
    // itself.
    PostOutcome outcome = Post("localhost", server.port(), "/", u"", Transport::kPlain);
    checks.Check(outcome.number == 0 && outcome.text == u"<h3>Error report</h3>",
                 "an error status still returns the body", Describe(outcome));
  }
  {
    ScriptedServer server(Reply("200 OK", "Content-Type: text/plain; charset=x-no-such\r\n", "x"));
    // The body is plain ASCII and would read the same in many charsets, yet the post must fail and
    // not fall back to a guess.
    CheckFailure(Post("localhost", server.port(), "/", u"", Transport::kPlain),
                 HttpFailure::kCharset, "an unknown charset is refused");
  }
  {
    outside::HttpPostLimits limits;
    // The reply body is 100 bytes, well past this cap of 16. The limits object lives only to the
    // end of this block, so the next case starts by setting its own.
    limits.max_response_bytes = 16;
    const outside::ScopedHttpPostLimits scoped(limits);
    ScriptedServer server(Reply("200 OK", "Content-Type: text/plain\r\n", std::string(100, 'x')));
    CheckFailure(Post("localhost", server.port(), "/", u"", Transport::kPlain),
                 HttpFailure::kTooLarge, "a reply over the size cap is refused");
  }
  {
    outside::HttpPostLimits limits;
    limits.total_timeout = std::chrono::milliseconds(700);
    const outside::ScopedHttpPostLimits scoped(limits);
    ScriptedServer silent("");
    const ULONGLONG start = GetTickCount64();
    const PostOutcome outcome = Post("localhost", silent.port(), "/", u"", Transport::kPlain);
    const ULONGLONG took = GetTickCount64() - start;
    CheckFailure(outcome, HttpFailure::kTimedOut, "a server that never answers times out");
    // A loose upper bound: 700 ms are configured, and the remaining 4300 ms allow for a slow
    // machine. It does not catch a post that gives up too early.
    checks.Check(took < 5000, "the time-out is the configured one", std::to_string(took) + " ms");
  }
}

void CheckCipher() {
  // The same vectors the Linux build's tests pin: both builds write and read
  // exactly these texts.
  for (const testing::CipherVector& c : testing::kCipherVectors) {
    const std::string name = "cipher vector " + ToUtf8(c.sealed).substr(0, 24);
    try {
      // Salt and nonce are handed in, which makes the output repeatable and lets it be compared
      // letter by letter with the stored text.
      const Text sealed = outside::SealWith(c.text, c.key, testing::FromHex(c.salt_hex),
                                            testing::FromHex(c.nonce_hex));
      checks.Check(sealed == c.sealed, name + " is written", ToUtf8(sealed));
      // Decryption starts from the stored text and not from the one sealed just above, so a writer
      // and a reader that are wrong in the same way cannot hide each other's mistake.
      Text stored = c.sealed;
      Text key = c.key;
      const Text opened = outside::NewTextCipher()->Decrypt(stored, key);
      checks.Check(opened == c.text, name + " is read", ToUtf8(opened));
    } catch (const AutomationError& error) {
      // Caught inside the loop, so one failing vector does not keep the remaining ones from
      // running.
      checks.Check(false, name, error.what());
    }
  }
  try {
    Text text = u"secret";
    Text key = u"TeQuRiVa";
    Text sealed = outside::NewTextCipher()->Encrypt(text, key);
    Text other = outside::NewTextCipher()->Encrypt(text, key);
    // The two sealed texts come from the same text and key, so they can differ only through what
    // Encrypt draws at random. Decryption uses another new object, which shows that the sealed
    // text and the key are enough.
    checks.Check(sealed != other && outside::NewTextCipher()->Decrypt(sealed, key) == u"secret",
                 "Encrypt draws a fresh salt and nonce and Decrypt reverses it", ToUtf8(sealed));
    // Differs from the right key in the last letter only.
    Text wrong = u"TeQuRiVb";
    // Stays 0 if Decrypt throws nothing, so a wrong key that is silently accepted shows up as a
    // failed check. The inner try also keeps the expected error away from the outer handler, which
    // would skip the checks that follow.
    int32_t number = 0;
    try {
      outside::NewTextCipher()->Decrypt(sealed, wrong);
    } catch (const AutomationError& error) {
      number = error.number();
    }
    checks.Check(number == static_cast<int32_t>(outside::CipherFailure::kCannotDecipher),
                 "a wrong key cannot decipher", std::to_string(number));
    checks.Check(testing::ToHex(outside::DeriveKey("password", "salt", 4096)) ==
                     "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a",
                 "PBKDF2-HMAC-SHA256 known answer");
    const std::string zero_key(32, '\0');
    const std::string zero_nonce(12, '\0');
    // The expected 64 hex digits are 32 bytes: 16 of ciphertext for the 16 bytes of input,
    // followed by the 16-byte authentication tag.
    checks.Check(testing::ToHex(outside::SealAesGcm(zero_key, zero_nonce, std::string(16, '\0'))) ==
                     "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919",
                 "AES-256-GCM known answer");
    std::string plain;
    std::string altered = outside::SealAesGcm(zero_key, zero_nonce, "abc");
    // The ciphertext comes first in the sealed string, so this flips one bit of the encrypted "a"
    // and leaves the tag as it was.
    altered[0] ^= 1;
    checks.Check(!outside::OpenAesGcm(zero_key, zero_nonce, altered, plain),
                 "an altered AES-256-GCM text does not verify");
  } catch (const AutomationError& error) {
    checks.Check(false, "the CNG cipher primitives work", error.what());
  }
}

// The description of the cipher error deciphering `stored` under `key`
// raises, or "deciphered" when it does not fail.
std::string RefusalOf(const Text& stored, const Text& key) {
  Text text = stored;
  Text key_text = key;
  try {
    outside::NewTextCipher()->Decrypt(text, key_text);
  } catch (const AutomationError& error) {
    if (error.number() != static_cast<int32_t>(outside::CipherFailure::kCannotDecipher)) {
      return "error " + std::to_string(error.number());
    }
    return ToUtf8(error.description());
  }
  return "deciphered";
}

// Windows data protection under the text cipher and the settings' key
// choice. Wine's blobs use a fixed secret of its own, so "another user's or
// computer's text" is shown by blobs that do not unprotect: another
// entropy, an altered blob.
void CheckDataProtection(const std::wstring& work) {
  try {
    const Text key = u"dpapi:TeQuRiVa";
    Text text = u"密码 secret";
    Text key_text = key;
    const Text sealed = outside::NewTextCipher()->Encrypt(text, key_text);
    const Text again = outside::NewTextCipher()->Encrypt(text, key_text);
    checks.Check(sealed.starts_with(u"p1:") && sealed != again,
                 "data protection writes p1: texts, each one new", ToUtf8(sealed));
    Text stored = sealed;
    checks.Check(outside::NewTextCipher()->Decrypt(stored, key_text) == text,
                 "data protection round-trips");
    const std::string refused =
        "another user or on another computer, or altered; the password "
        "must be entered again";
    const std::string other_entropy = RefusalOf(sealed, u"dpapi:other key");
    checks.Check(other_entropy.find(refused) != std::string::npos,
                 "a blob under another entropy is another user's or computer's text",
                 other_entropy);
    // Near the end lie the ciphertext and the blob's signature.
    Text altered = sealed;
    const size_t at = altered.size() - 6;
    altered[at] = altered[at] == u'A' ? u'B' : u'A';
    const Text cut = sealed.substr(0, sealed.size() - 8);
    for (const auto& [name, blob] : {std::pair{"an altered blob", altered}, {"a cut blob", cut}}) {
      const std::string refusal = RefusalOf(blob, key);
      checks.Check(refusal.find(refused) != std::string::npos,
                   std::string(name) + " is refused as another user's or computer's text", refusal);
    }
    const std::string passphrase_only = RefusalOf(sealed, u"TeQuRiVa");
    checks.Check(passphrase_only.find("Windows data protection") != std::string::npos,
                 "a passphrase alone does not read a protected text", passphrase_only);
    const testing::CipherVector& old = testing::kCipherVectors[0];
    Text old_text = old.sealed;
    checks.Check(outside::NewTextCipher()->Decrypt(old_text, key_text) == old.text,
                 "a v1: text under the default key reads under data protection");
  } catch (const AutomationError& error) {
    checks.Check(false, "data protection works", error.what());
  }

  // The settings' choice: data protection always, a present cipher.key as
  // the entropy; no key file is made.
  const std::wstring folder = work + L"\\protection";
  CreateDirectoryW(folder.c_str(), nullptr);
  const Text folder_text(folder.begin(), folder.end());
  const std::wstring key_file = folder + L"\\cipher.key";
  try {
    auto cipher = outside::NewTextCipher();
    const Text sealed = settings::EncipherPassword(*cipher, folder_text, u"pw");
    checks.Check(sealed.starts_with(u"p1:") &&
                     settings::DecipherPassword(*cipher, folder_text, sealed) == u"pw" &&
                     GetFileAttributesW(key_file.c_str()) == INVALID_FILE_ATTRIBUTES,
                 "the settings protect the password with data protection and make no key file",
                 ToUtf8(sealed));
    checks.Check(settings::ProtectionOf(folder_text, sealed).protection ==
                     settings::PasswordProtection::kDataProtection,
                 "status names data protection");
    const std::string key_line = "corporate key\r\n";
    HANDLE file = CreateFileW(key_file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, key_line.data(), static_cast<DWORD>(key_line.size()), &written, nullptr);
    CloseHandle(file);
    const Text with_entropy = settings::EncipherPassword(*cipher, folder_text, u"pw2");
    checks.Check(with_entropy.starts_with(u"p1:") &&
                     settings::DecipherPassword(*cipher, folder_text, with_entropy) == u"pw2",
                 "a present cipher.key is the entropy", ToUtf8(with_entropy));
    DeleteFileW(key_file.c_str());
    std::string refusal;
    try {
      settings::DecipherPassword(*cipher, folder_text, with_entropy);
    } catch (const AutomationError& error) {
      refusal = ToUtf8(error.description());
    }
    checks.Check(refusal.find("must be entered again") != std::string::npos,
                 "without its cipher.key the text is refused clearly", refusal);
  } catch (const AutomationError& error) {
    checks.Check(false, "the settings use data protection", error.what());
  }
}

// The error number a settings call raises, 0 when it succeeds.
template <class Call>
int32_t ErrorOf(Call call, std::string* description = nullptr) {
  const auto error = testing::RaisedBy(call);
  if (error && description != nullptr) *description = ToUtf8(error->description());
  return error ? error->number() : 0;
}

// The steps build on each other's file contents, so their order matters. The work folder must be
// fresh: a config.ini left by an earlier run would make the very first check read a stored address
// instead of the default.
void CheckSettingsFile(const std::wstring& work) {
  const std::wstring folder = work + L"\\settings";
  CreateDirectoryW(folder.c_str(), nullptr);
  const Text path = FromUtf8(Narrow(folder + L"\\config.ini"));
  const auto file = outside::NewSettingsFile();
  file->SetPath(path);
  checks.Check(file->ReadValue(u"Profile", u"SSOUrl", u"none") == u"none",
               "a missing settings file reads the default");
  // The three writes share one call, so the first that fails skips the others and its number is
  // the one reported.
  const int32_t written = ErrorOf([&] {
    file->WriteValue(u"Profile", u"SSOUrl", u"https://localhost:1");
    file->WriteValue(u"Profile", u"LastUserName", u"张三");
    file->WriteValue(u"Version", u"CurrVersion", u"7");
  });
  checks.Check(written == 0, "values are written through the lock and the atomic replace",
               std::to_string(written));
  // The second lookup spells section and key in lower case although they were written in mixed
  // case: names are matched without regard to case. Its value also takes non-ASCII text through
  // the file and back.
  checks.Check(file->ReadValue(u"Profile", u"SSOUrl", u"") == u"https://localhost:1" &&
                   file->ReadValue(u"profile", u"lastusername", u"") == u"张三" &&
                   file->ReadValue(u"Version", u"CurrVersion", u"") == u"7",
               "what was written reads back");
  checks.Check(
      GetFileAttributesW((folder + L"\\config.ini.lock").c_str()) != INVALID_FILE_ATTRIBUTES,
      "the companion lock file is beside the settings file");
  WIN32_FIND_DATAW found;
  // FindFirstFileW returns INVALID_HANDLE_VALUE when nothing matches, which is the good outcome
  // here. The lock file does not match this pattern.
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
  // Needed for the later write in this function, which would otherwise be refused just like the
  // one above.
  SetFileAttributesW((folder + L"\\config.ini").c_str(), FILE_ATTRIBUTE_NORMAL);

  const auto missing = outside::NewSettingsFile();
  missing->SetPath(FromUtf8(Narrow(work + L"\\no-such-folder\\config.ini")));
  checks.Check(ErrorOf([&] { missing->WriteValue(u"Profile", u"A", u"b"); }) ==
                   static_cast<int32_t>(outside::SettingsFailure::kFileAccess),
               "a missing folder cannot be written");

  // Temporary files that killed writers left: the next write removes those
  // of its own naming pattern and nothing else.
  const std::wstring leftover = folder + L"\\config.ini.tmp-12-0123456789abcdef";
  // Shares the "config.ini.tmp-" prefix with the leftover but not the number and 16 hex digits
  // after it, so a cleanup that went by the prefix alone would delete it and fail the check.
  const std::wstring unrelated = folder + L"\\config.ini.tmp-a-b";
  for (const std::wstring& name : {leftover, unrelated}) {
    // The handle is closed at once, because a file still held open without sharing could not be
    // deleted by the write below.
    CloseHandle(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  file->WriteValue(u"Profile", u"SSOUrl", u"https://localhost:2");
  checks.Check(GetFileAttributesW(leftover.c_str()) == INVALID_FILE_ATTRIBUTES &&
                   GetFileAttributesW(unrelated.c_str()) != INVALID_FILE_ATTRIBUTES,
               "a write removes leftover temporary files of its own pattern only");

  // A file past the size limit is refused rather than read whole.
  const std::wstring huge = folder + L"\\huge.ini";
  HANDLE handle = CreateFileW(huge.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  LARGE_INTEGER size{};
  // 16 << 20 is 16777216, so the file is one byte over the limit. Moving the file pointer and
  // setting the end there gives it that size without writing any data.
  size.QuadPart = (16 << 20) + 1;
  SetFilePointerEx(handle, size, nullptr, FILE_BEGIN);
  SetEndOfFile(handle);
  CloseHandle(handle);
  const auto oversized = outside::NewSettingsFile();
  oversized->SetPath(FromUtf8(Narrow(huge)));
  std::string too_large;
  // The returned number is not used; if nothing is thrown, the description stays empty and the
  // check below fails.
  ErrorOf([&] { oversized->ReadValue(u"Profile", u"A", u""); }, &too_large);
  checks.Check(too_large.ends_with(": it is larger than 16 MiB"),
               "a settings file over 16 MiB is refused", too_large);
}

// How long the checks below keep a file busy. Bounded by time rather than by a
// number of rounds, so that a slow or busy machine does fewer of them instead
// of running out of time.
constexpr ULONGLONG kBusyMilliseconds = 3000;

// A fresh folder under `work` holding "config.ini"; its path, wide and as Text.
struct HeldFile {
  std::wstring wide;
  Text path;
};
HeldFile FreshSettingsFile(const std::wstring& work, const wchar_t* name) {
  const std::wstring folder = work + L"\\" + name;
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring wide = folder + L"\\config.ini";
  return {wide, FromUtf8(Narrow(wide))};
}

bool TemporaryFileLeft(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((path + L".tmp-*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

// Whether `text` is a round number that writes below store: digits only.
bool IsRound(const Text& text) {
  return !text.empty() && text.find_first_not_of(u"0123456789") == Text::npos;
}

// Another process reading "config.ini" while a write replaces it, one that
// takes no lock: the profile API, an editor, an indexer. Windows refuses to
// rename over a file that anyone holds open; the write waits for the holder
// to close it, and fails clearly when it never does.
void CheckReplacingAHeldFile(const std::wstring& work) {
  const auto [wide_path, path] = FreshSettingsFile(work, L"held");
  const auto file = outside::NewSettingsFile();
  file->SetPath(path);
  file->WriteValue(u"Profile", u"SSOUrl", u"https://localhost:1");
  // Opened for `hold_ms` by a reader that shares everything, or by a program
  // that shares nothing.
  const auto hold = [&](DWORD hold_ms,
                        DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE) {
    HANDLE held = CreateFileW(wide_path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    checks.Check(held != INVALID_HANDLE_VALUE,
                 "a reader opens the settings file for " + std::to_string(hold_ms) + " ms");
    return std::thread([held, hold_ms] {
      Sleep(hold_ms);
      CloseHandle(held);
    });
  };

  std::thread briefly = hold(300);
  std::string description;
  const int32_t waited = ErrorOf(
      [&] { file->WriteValue(u"Profile", u"SSOUrl", u"https://localhost:2"); }, &description);
  briefly.join();
  checks.Check(waited == 0 && file->ReadValue(u"Profile", u"SSOUrl", u"") == u"https://localhost:2",
               "a write waits for a reader that holds the file for 0.3 s", description);

  std::thread exclusively = hold(300, 0);
  Text read;
  const int32_t read_error =
      ErrorOf([&] { read = file->ReadValue(u"Profile", u"SSOUrl", u""); }, &description);
  exclusively.join();
  checks.Check(read_error == 0 && read == u"https://localhost:2",
               "a read waits for a program that holds the file unshared for 0.3 s", description);

  std::thread for_long = hold(5000);
  description.clear();
  const int32_t refused = ErrorOf(
      [&] { file->WriteValue(u"Profile", u"SSOUrl", u"https://localhost:3"); }, &description);
  for_long.join();
  checks.Check(refused == static_cast<int32_t>(outside::SettingsFailure::kFileAccess) &&
                   description.starts_with("cannot write ") && !TemporaryFileLeft(wide_path) &&
                   file->ReadValue(u"Profile", u"SSOUrl", u"") == u"https://localhost:2",
               "a reader that keeps the file open past the wait makes the write fail, the file "
               "as it was",
               description);

  // The profile API reading without pause opens the file again at once
  // after each read, so a write may find it open throughout its wait. Each
  // write either succeeds or fails clearly leaving the last one's file, and
  // whatever the profile API reads meanwhile is a whole value.
  file->WriteValue(u"Profile", u"Round", u"0");
  std::atomic<bool> writing{true};
  std::atomic<bool> profile_reading{false};
  std::wstring torn;
  std::thread profile_reader([&] {
    wchar_t value[64];
    while (writing) {
      GetPrivateProfileStringW(L"Profile", L"Round", L"", value, 64, wide_path.c_str());
      if (!IsRound(Text(reinterpret_cast<const char16_t*>(value)))) torn = value;
      profile_reading = true;
    }
  });
  while (!profile_reading) Sleep(1);
  int rounds = 0;
  int written = 0;
  std::string unclear;
  Text last = u"0";
  for (const ULONGLONG start = GetTickCount64(); GetTickCount64() - start < kBusyMilliseconds;) {
    const Text round = FromUtf8(std::to_string(++rounds));
    description.clear();
    const int32_t error =
        ErrorOf([&] { file->WriteValue(u"Profile", u"Round", round); }, &description);
    const Text now = file->ReadValue(u"Profile", u"Round", u"");
    if (error == 0 && now == round) {
      ++written;
      last = round;
    } else if (error != static_cast<int32_t>(outside::SettingsFailure::kFileAccess) ||
               !description.starts_with("cannot write ") || now != last ||
               TemporaryFileLeft(wide_path)) {
      unclear = std::to_string(error) + " " + description + ", then " + ToUtf8(now);
    }
  }
  writing = false;
  profile_reader.join();
  checks.Check(unclear.empty() && torn.empty(),
               "writes while the profile API reads without pause succeed or fail clearly, every "
               "version whole",
               std::to_string(written) + " of " + std::to_string(rounds) + " written; " + unclear +
                   (torn.empty() ? "" : "; the profile API read " + Narrow(torn)));
}

// The component's own readers and writers of one file share its lock file: a
// write waits for the reads under way, keeps new ones out meanwhile, and so
// never finds the file open when it renames over it.
void CheckReadersAndWritersOfOurs(const std::wstring& work) {
  const auto [wide_path, path] = FreshSettingsFile(work, L"shared");
  const std::wstring lock_path = wide_path + L".lock";
  // A file that no writer of ours has touched is read without making a lock
  // file: a reader may not be allowed to create one.
  HANDLE made = CreateFileW(wide_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD ignored = 0;
  WriteFile(made, "[Profile]\r\nRound=0\r\n", 20, &ignored, nullptr);
  CloseHandle(made);
  const auto file = outside::NewSettingsFile();
  file->SetPath(path);
  checks.Check(file->ReadValue(u"Profile", u"Round", u"") == u"0" &&
                   GetFileAttributesW(lock_path.c_str()) == INVALID_FILE_ATTRIBUTES,
               "a read of a file never written through the lock creates no lock file");
  file->WriteValue(u"Profile", u"Round", u"0");

  // A reader of ours without pause: every write succeeds, and the reader
  // sees the rounds in order, each one whole.
  {
    std::atomic<bool> writing{true};
    std::atomic<bool> reading{false};
    std::string reader_fault;
    std::thread reader([&] {
      const auto other = outside::NewSettingsFile();
      other->SetPath(path);
      int last = 0;
      while (writing && reader_fault.empty()) {
        std::string error;
        Text value;
        if (ErrorOf([&] { value = other->ReadValue(u"Profile", u"Round", u""); }, &error) != 0) {
          reader_fault = error;
        } else if (!IsRound(value) || std::stoi(ToUtf8(value)) < last) {
          reader_fault = "read \"" + ToUtf8(value) + "\" after " + std::to_string(last);
        } else {
          last = std::stoi(ToUtf8(value));
        }
        reading = true;
      }
    });
    while (!reading) Sleep(1);
    int rounds = 0;
    int failures = 0;
    ULONGLONG slowest = 0;
    std::string description;
    for (const ULONGLONG start = GetTickCount64(); GetTickCount64() - start < kBusyMilliseconds;) {
      const ULONGLONG before = GetTickCount64();
      if (ErrorOf(
              [&] { file->WriteValue(u"Profile", u"Round", FromUtf8(std::to_string(++rounds))); },
              &description) != 0) {
        ++failures;
      }
      slowest = std::max(slowest, GetTickCount64() - before);
    }
    writing = false;
    reader.join();
    checks.Check(failures == 0 && reader_fault.empty() &&
                     file->ReadValue(u"Profile", u"Round", u"") == FromUtf8(std::to_string(rounds)),
                 "writes for 3 s while another settings file reads it without pause all succeed",
                 std::to_string(failures) + " of " + std::to_string(rounds) +
                     " failed: " + description + "; the reader: " + reader_fault);
    std::printf("# %d writes beside a reader without pause, the slowest %llu ms\n", rounds,
                static_cast<unsigned long long>(slowest));
  }

  // Whether the whole lock file can be locked by another handle at this
  // moment, exclusively or shared; released again at once.
  const HANDLE probe = CreateFileW(lock_path.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const auto lockable = [&](bool exclusive) {
    OVERLAPPED at{};
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (!LockFileEx(probe, flags, 0, MAXDWORD, MAXDWORD, &at)) return false;
    UnlockFileEx(probe, 0, MAXDWORD, MAXDWORD, &at);
    return true;
  };
  // Waits up to 20 s for `done`; false if it never came.
  const auto await = [](auto done) {
    for (const ULONGLONG start = GetTickCount64(); !done(); Sleep(5)) {
      if (GetTickCount64() - start > 20000) return false;
    }
    return true;
  };

  // A read under way (kept waiting by a program that holds the file
  // unshared), a write that waits for it, and a read that starts while the
  // write waits: the second read comes after the write and sees it.
  {
    file->WriteValue(u"Profile", u"Round", u"old");
    HANDLE unshared = CreateFileW(wide_path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    const auto read_in_thread = [&](Text& value, std::string& error) {
      return std::thread([&] {
        const auto reader = outside::NewSettingsFile();
        reader->SetPath(path);
        ErrorOf([&] { value = reader->ReadValue(u"Profile", u"Round", u""); }, &error);
      });
    };
    Text first_read, second_read;
    std::string first_error, write_error, second_error;
    std::thread first = read_in_thread(first_read, first_error);
    const bool first_waits = await([&] { return !lockable(true); });
    std::thread writer([&] {
      const auto writing_file = outside::NewSettingsFile();
      writing_file->SetPath(path);
      ErrorOf([&] { writing_file->WriteValue(u"Profile", u"Round", u"new"); }, &write_error);
    });
    const bool writer_waits = await([&] { return !lockable(false); });
    std::thread second = read_in_thread(second_read, second_error);
    // Long enough for the second read to reach the lock; were it let in, it
    // too would wait for the unshared holder, and then read the old value.
    Sleep(300);
    CloseHandle(unshared);
    first.join();
    writer.join();
    second.join();
    checks.Check(first_waits && writer_waits && first_read == u"old" && write_error.empty() &&
                     second_read == u"new" && second_error.empty(),
                 "a write waits for the read under way and keeps a new read out until it is done",
                 "first read " + ToUtf8(first_read) + " " + first_error + ", write " + write_error +
                     ", second read " + ToUtf8(second_read) + " " + second_error +
                     (first_waits && writer_waits ? "" : ", the lock was not seen taken"));
  }

  // A process that keeps the whole lock (a writer of an earlier version, one
  // that hangs): a write waits for it and, past ten seconds, fails naming
  // the file with nothing written; a read meanwhile goes ahead unlocked
  // after its own wait.
  struct Holder {
    const char* name;
    DWORD hold_ms;
    const char* value;
    std::string error;
  };
  const Holder holders[] = {
      {"for 0.3 s", 300, "brief", ""},
      {"past the wait", 12000, "stuck",
       "cannot lock " + ToUtf8(path) + ": another process has held its lock for 10 s"},
  };
  for (const Holder& holder : holders) {
    const Text before = file->ReadValue(u"Profile", u"Round", u"");
    OVERLAPPED at{};
    LockFileEx(probe, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at);
    std::thread release([&] {
      Sleep(holder.hold_ms);
      OVERLAPPED whole{};
      UnlockFileEx(probe, 0, MAXDWORD, MAXDWORD, &whole);
    });
    Text read_meanwhile;
    std::thread reader([&] {
      const auto other = outside::NewSettingsFile();
      other->SetPath(path);
      read_meanwhile = other->ReadValue(u"Profile", u"Round", u"");
    });
    std::string description;
    ErrorOf([&] { file->WriteValue(u"Profile", u"Round", FromUtf8(holder.value)); }, &description);
    reader.join();
    release.join();
    const Text after = file->ReadValue(u"Profile", u"Round", u"");
    const Text expected = holder.error.empty() ? FromUtf8(holder.value) : before;
    checks.Check(description == holder.error && after == expected &&
                     (read_meanwhile == before || read_meanwhile == expected) &&
                     !TemporaryFileLeft(wide_path),
                 std::string("a write beside a process that holds the whole lock ") + holder.name +
                     (holder.error.empty() ? " waits for it" : " fails, nothing written"),
                 description + "; read " + ToUtf8(after) + ", meanwhile " + ToUtf8(read_meanwhile));
  }
  CloseHandle(probe);
}

void CheckCharsets() {
  struct Case {
    // A zero-terminated string, so no case can contain a zero byte.
    const char* bytes;
    const char* charset;
    Text text;
  };
  // Broken input must cost only the broken part. For example 81 30 begins a four-byte GB18030
  // sequence that never ends: the 81 becomes U+FFFD and the 30 survives as "0". Likewise the
  // cut-off C3 at the end of the UTF-8 case gives a single U+FFFD.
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
                 std::string("charset \"") + c.charset + "\" decodes " + testing::ToHex(c.bytes),
                 known ? ToUtf8(text) : "unknown");
  }
  Text text;
  checks.Check(!outside::DecodeCharset("x", "x-no-such", text), "an unknown charset is reported");
}

void CheckModulePath() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path);
  // Cuts at the last backslash and drops it too: "C:\a\b.exe" has it at index 4 and becomes
  // "C:\a". The reported folder must therefore carry no trailing separator.
  folder.resize(folder.find_last_of(L'\\'));
  const Text reported = outside::ModuleFolder();
  checks.Check(outside::WideString(reported) == folder,
               "the module folder is the folder of this program", ToUtf8(reported));
  checks.Check(outside::kPathSeparator == u'\\', "the path separator is a backslash");
}

}  // namespace
}  // namespace qnagent::wine_tests

int main(int argc, char** argv) {
  using namespace qnagent::wine_tests;
  if (!ArgumentsAre(argc, 4, "backend_check PLAIN-PORT TLS-PORT UNTRUSTED-PORT WORK-FOLDER")) {
    return 2;
  }
  WSADATA winsock;
  WSAStartup(MAKEWORD(2, 2), &winsock);
  const int plain_port = std::atoi(argv[1]);
  const int tls_port = std::atoi(argv[2]);
  const int untrusted_port = std::atoi(argv[3]);
  const std::wstring work = Widen(argv[4]);
  CreateDirectoryW(work.c_str(), nullptr);

  CheckHttp(plain_port, tls_port, untrusted_port);
  CheckCipher();
  CheckDataProtection(work);
  CheckSettingsFile(work);
  CheckReplacingAHeldFile(work);
  CheckReadersAndWritersOfOurs(work);
  CheckCharsets();
  CheckModulePath();
  WSACleanup();
  return checks.Finish();
}
