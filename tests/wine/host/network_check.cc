// network_check: what the WinHTTP build of the HTTP post component puts on
// the wire and how it bounds a post, run for real under Wine against small
// scripted servers on loopback.
//
//   network_check
#include "host/scripted_server.h"
// (the server header brings winsock2.h before windows.h)
#include <winhttp.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/checks.h"
#include "outside/built_in_components.h"
#include "outside/common/keyed_dictionary.h"
#include "outside/http/http_post.h"
#include "outside/http/http_post_limits.h"
#include "outside/http/http_request_target.h"
#include "qnagent/automation_error.h"
#include "qnagent/http_options.h"
#include "support/request_targets.h"
#include "web/post_data.h"

namespace qnagent::wine_tests {
namespace {

// The checks each start scripted servers or use ones named on the command line, post to them, and
// hand a pass condition, a name and a detail text to this shared object, whose Finish() gives the
// exit code. PostUrl goes in through a whole address, TimedPost through the component itself, and
// both turn a raised error into a plain result. The trace sink, the limits, the proxy settings and
// the idle connections are process-wide or wider, so the checks run one after another and put back
// what they change before the next one starts.
Checks checks;

using outside::Transport;

// Wine's ntdll exports wine_get_version and Windows' does not. Callers combine this with the
// outcome they got, so a case is skipped only where Wine really behaves differently; otherwise the
// full check runs under Wine too.
bool RunningUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The body is two bytes long, which the "2 bytes received" expected in CheckTrace relies on.
const std::string kOk = Reply("200 OK", "Content-Type: text/plain\r\n", "ok");

// The error PostData raises, or number 0 with the reply in `text`.
struct Outcome {
  int32_t number = 0;
  std::string description;
  std::string text;
};

// Posts with an empty ObjectRef in place of fields. Only AutomationError becomes an Outcome; an
// exception of another type passes through to the caller.
Outcome PostUrl(const std::u16string& url) {
  Outcome outcome;
  try {
    outcome.text = ToUtf8(web::PostData(url, ObjectRef()).ToText());
  } catch (const AutomationError& error) {
    outcome.number = error.number();
    outcome.description = ToUtf8(error.description());
  }
  return outcome;
}

std::string Describe(const Outcome& outcome) {
  // Cuts the reply at 60 bytes so that a failed check stays readable; the cut may fall inside a
  // UTF-8 character.
  if (outcome.number == 0) return "reply \"" + outcome.text.substr(0, 60) + "\"";
  return "error " + std::to_string(outcome.number) + ": " + outcome.description;
}

// The request line's target and the Host header of a raw request.
std::string TargetOf(const std::string& request) {
  // For "POST /a%20b HTTP/1.1" start is 4 and end is 11, so the target is the 6 bytes from offset
  // 5. With no space at all, start + 1 wraps round to 0 and the second search fails as well, which
  // the test below catches.
  const size_t start = request.find(' ');
  const size_t end = request.find(' ', start + 1);
  if (start == std::string::npos || end == std::string::npos) return "(no request line)";
  return request.substr(start + 1, end - start - 1);
}

std::string HostOf(const std::string& request) {
  // The leading line break keeps a header such as "X-Host: " from matching. Just these two
  // spellings are found; another casing counts as no Host header.
  for (const char* name : {"\r\nHost: ", "\r\nhost: "}) {
    const size_t start = request.find(name);
    if (start == std::string::npos) continue;
    // Both spellings are 8 bytes long, counting the line break in front and the space after the
    // colon, so one offset serves both.
    const size_t value = start + 8;
    return request.substr(value, request.find("\r\n", value) - value);
  }
  return "(no Host header)";
}

// Compares the target and Host header the server received with what each written address should
// become, then tries addresses that must be refused and one of the greatest length allowed.
void CheckAddresses() {
  ScriptedServer server(kOk);
  const std::string port = std::to_string(server.port());
  const std::u16string base = u"http://localhost:" + FromUtf8(port);
  for (const testing::RequestTarget& c : testing::kRequestTargets) {
    const Outcome outcome = PostUrl(base + c.written);
    // Read after the post has returned, so it belongs to this address and not to the one before.
    const std::string request = server.request();
    checks.Check(outcome.number == 0 && TargetOf(request) == c.on_the_wire &&
                     HostOf(request) == "localhost:" + port,
                 "\"" + ToUtf8(c.written) + "\" goes out as " + c.on_the_wire,
                 Describe(outcome) + "; sent " + TargetOf(request) + ", Host " + HostOf(request));
  }

  // The port has to be found after the closing bracket, not at the first colon, and the Host
  // header must keep the brackets. The space in the path shows that escaping works for this form
  // of host too.
  ScriptedServer v6(kOk, {.ipv6 = true});
  const std::string v6_port = std::to_string(v6.port());
  const Outcome outcome = PostUrl(FromUtf8("http://[::1]:" + v6_port + "/v6 path?a=1"));
  checks.Check(
      outcome.number == 0 && TargetOf(v6.request()) == "/v6%20path?a=1" &&
          HostOf(v6.request()) == "[::1]:" + v6_port,
      "an IPv6 literal ends at its \"]\" and its port follows",
      Describe(outcome) + "; sent " + TargetOf(v6.request()) + ", Host " + HostOf(v6.request()));

  // No scripted server stands behind these addresses. Error 1001 shows that the address itself was
  // turned down; a failed connection would give another number, as 1002 does for a host that can't
  // be found. The last string passes its length, 20, because a constructor given the pointer alone
  // would stop at the embedded null after 18 characters.
  for (const std::u16string& url :
       {std::u16string(u"http://localhost/a\r\nHost: evil.example"),
        std::u16string(u"http://localhost/a\tb"), std::u16string(u"http://localhost/a\x7f"),
        std::u16string(u"http://localhost/a\u0085"),
        std::u16string(u"http://localhost/a\0b", 20)}) {
    const Outcome refused = PostUrl(url);
    checks.Check(refused.number == 1001, "a control character in the path is refused",
                 Describe(refused));
  }
  // The path has 10 Mi characters, well over the limit. The address names no port, so the message
  // shows the default, 80.
  const Outcome too_long = PostUrl(u"http://localhost/" + std::u16string(10u << 20, u'a'));
  checks.Check(too_long.number == 1001 &&
                   too_long.description ==
                       "POST to localhost:80 failed: the address is too long (over 4 MiB as sent)",
               "an address too long to send says so", Describe(too_long));

  // WinHTTP takes an address up to the limit whole: counted as
  // "https://" + host + ":65535" + path, the path may have 4 MiB - 23 bytes.
  ScriptedServer large(kOk);
  const std::string large_port = std::to_string(large.port());
  const std::string longest_path = "/" + std::string((4u << 20) - 8 - 9 - 6 - 1, 'a');
  const Outcome longest = PostUrl(FromUtf8("http://localhost:" + large_port + longest_path));
  checks.Check(longest.number == 0 && TargetOf(large.request()) == longest_path,
               "an address at the limit goes out whole",
               Describe(longest) + "; sent " + std::to_string(TargetOf(large.request()).size()) +
                   " bytes of target");
}

void CheckInternationalHostNames() {
  std::string ascii;
  std::string why;
  // The capital B also shows that the name is folded to lower case before it is encoded. Either
  // text may be shown on failure, so the detail joins both.
  const bool converted = outside::HostNameToAscii(u"B\u00fccher.example", ascii, why);
  checks.Check(converted && ascii == "xn--bcher-kva.example",
               "IdnToAscii gives an international host name's ASCII form", ascii + why);
  // The trace shows the host as it was looked up; no name here resolves.
  std::vector<std::string> lines;
  // The sink holds a reference to `lines`, so it has to be removed before `lines` goes out of
  // scope.
  SetHttpTrace([&](std::string_view line) { lines.emplace_back(line); });
  // The .invalid top-level domain is reserved and never resolves, so the post must end with error
  // 1002 without reaching a server.
  const Outcome outcome = PostUrl(u"http://\u4f8b\u5b50.invalid:8080/a b");
  SetHttpTrace(nullptr);
  // A failed post must still leave exactly one trace line. The size is tested first, so lines[0]
  // is read only when it exists.
  checks.Check(outcome.number == 1002 && lines.size() == 1 &&
                   lines[0].starts_with("POST http://xn--fsqu00a.invalid:8080/a%20b direct "),
               "a post to an international host name looks up its ASCII form",
               Describe(outcome) + "; trace: " + (lines.empty() ? "(none)" : lines[0]));
}

void CheckTrace() {
  ScriptedServer server(kOk);
  std::vector<std::string> lines;
  SetHttpTrace([&](std::string_view line) { lines.emplace_back(line); });
  outside::RegisterBuiltInComponents();
  ObjectRef fields = outside::NewKeyedDictionary();
  outside::PutItem(*fields, u"user", Variant(Text(u"alice")));
  // The ampersand has to be escaped in the form body, yet the trace should count the 6 characters
  // of the value as given, not the 8 of "S3cr%26t".
  outside::PutItem(*fields, u"password", Variant(Text(u"S3cr&t")));
  const std::string url = "http://localhost:" + std::to_string(server.port()) + "/login";
  web::PostData(FromUtf8(url), fields);
  SetHttpTrace(nullptr);
  // Stops before the elapsed time, which differs from run to run.
  const std::string expected =
      "POST " + url + " direct fields user(5) password(6) -> status 200, 2 bytes received in ";
  checks.Check(lines.size() == 1 && lines[0].starts_with(expected) &&
                   lines[0].find("alice") == std::string::npos &&
                   lines[0].find("S3cr") == std::string::npos,
               "the trace names the post, its fields and status but no value",
               lines.empty() ? "(none)" : lines[0]);
}

// A post through the HTTP post component, timed.
struct TimedOutcome {
  int32_t number = 0;
  std::string description;
  std::string text;
  ULONGLONG took_ms = 0;
};

// Calls the component with host, port and path already split, so no address is parsed here. It
// also lets a case choose TLS against a server that speaks none.
TimedOutcome TimedPost(int port, Transport transport = Transport::kPlain) {
  TimedOutcome outcome;
  Text host = u"localhost";
  Text path = u"/";
  int32_t target_port = port;
  const ULONGLONG start = GetTickCount64();
  try {
    outcome.text = ToUtf8(outside::NewHttpPost()->Post(host, target_port, path, u"a=1", transport));
  } catch (const AutomationError& error) {
    outcome.number = error.number();
    outcome.description = ToUtf8(error.description());
  }
  // Taken after both the reply and the error path, so a failed post is timed as well. The tick
  // count moves in steps of some 10 to 16 ms, fine enough for the bound of 3000 ms it is held
  // against.
  outcome.took_ms = GetTickCount64() - start;
  return outcome;
}

std::string Describe(const TimedOutcome& outcome) {
  return (outcome.number == 0
              ? "reply \"" + outcome.text.substr(0, 60) + "\""
              : "error " + std::to_string(outcome.number) + ": " + outcome.description) +
         " after " + std::to_string(outcome.took_ms) + " ms";
}

// Builds the full description for posts made by TimedPost, whose host is "localhost"; callers give
// only the cause.
std::string Failed(int port, const std::string& cause) {
  return "POST to localhost:" + std::to_string(port) + " failed: " + cause;
}

// Wine's WinHTTP enforces none of its time-outs: the component's own
// deadline must hold on its own.
void CheckDeadlines() {
  // The two bounds differ so that the message tells which one ended the post: 400 ms gives "no
  // connection within 0.4 s", 700 ms gives "no complete reply within 0.7 s".
  SetHttpLimits({std::chrono::milliseconds(400), std::chrono::milliseconds(700), 32u << 20});
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 40\r\n\r\n";
  const std::string reply = head + std::string(40, 'x');
  // `cause` is just the end of the expected description; the port in front of it is known only
  // once the case's server runs.
  struct Case {
    const char* name;
    std::string reply;
    ScriptedServerOptions options;
    Transport transport;
    const char* cause;
  };
  // The silent server accepts the connection, so the bound on the reply applies. In the TLS case
  // the handshake never finishes, so the connection bound ends it first. The dripping cases send
  // data with pauses of 100 ms, shorter than either bound, so a time-out that starts again with
  // each piece received would not end them; only a deadline for the whole post does.
  const Case cases[] = {
      {"a silent server", "", {}, Transport::kPlain, "no complete reply within 0.7 s"},
      {"a server silent in the TLS handshake",
       "",
       {},
       Transport::kTls,
       "no connection within 0.4 s"},
      {"a dripping head",
       reply,
       {.drip_ms = 100},
       Transport::kPlain,
       "no complete reply within 0.7 s"},
      {"a dripping body",
       reply,
       {.drip_ms = 100, .drip_from = head.size()},
       Transport::kPlain,
       "no complete reply within 0.7 s"},
      // The first byte of the body comes with the head: Wine's WinHTTP then
      // reads at once in the caller and, asked for more than it holds, waits
      // for the rest. Left to timing otherwise, this case fixes the order.
      {"a dripping body whose first byte comes with the head",
       reply,
       {.drip_ms = 100, .drip_from = head.size() + 1},
       Transport::kPlain,
       "no complete reply within 0.7 s"},
  };
  for (const Case& c : cases) {
    ScriptedServer server(c.reply, c.options);
    const TimedOutcome outcome = TimedPost(server.port(), c.transport);
    // The 3000 ms leave room for a slow machine over the 700 ms bound, while still showing that
    // the lowered limits were in force.
    checks.Check(outcome.number == 1003 && outcome.description == Failed(server.port(), c.cause) &&
                     outcome.took_ms < 3000,
                 std::string(c.name) + " fails with error 1003 within the lowered bound",
                 Describe(outcome));
  }
  // Later checks need the default limits back, or a slow but good reply could fail them.
  SetHttpLimits(HttpLimits{});
}

void CheckReplyFraming() {
  {
    // Six bytes follow a stated length of 3. The surplus is dropped and the post still succeeds.
    ScriptedServer server(
        "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabcdef");
    const TimedOutcome outcome = TimedPost(server.port());
    checks.Check(outcome.number == 0 && outcome.text == "abc",
                 "a body longer than its Content-Length ends where the length says",
                 Describe(outcome));
  }
  {
    // The server closes after 3 of the 10 promised bytes. This must be an error, since a caller
    // could not tell the cut-off text from a whole reply.
    ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nabc");
    const TimedOutcome outcome = TimedPost(server.port());
    checks.Check(
        outcome.number == 1006 &&
            outcome.description == Failed(server.port(), "the reply ended early (3 of 10 bytes)"),
        "a body shorter than its Content-Length is a protocol error", Describe(outcome));
  }
  {
    // "zz" stands where a hexadecimal chunk size belongs, so the body's length can't be known.
    ScriptedServer server(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: "
        "close\r\n\r\nzz\r\nabc\r\n0\r\n\r\n");
    const TimedOutcome outcome = TimedPost(server.port());
    // Skips only if Wine accepted the reply. If the post failed under Wine, the error must be the
    // right one, as on Windows.
    if (RunningUnderWine() && outcome.number == 0) {
      std::printf(
          "skip - a broken chunk size is a protocol error (Wine's WinHTTP reads it as the "
          "end of the body: %s)\n",
          Describe(outcome).c_str());
    } else {
      checks.Check(
          outcome.number == 1006 &&
              outcome.description.find("the reply's chunked body is broken") != std::string::npos,
          "a broken chunk size is a protocol error", Describe(outcome));
    }
  }
  {
    outside::HttpPostLimits lowered;
    // The other limits keep their defaults, so only the size of the head can make this post fail.
    lowered.max_head_bytes = 1000;
    const outside::ScopedHttpPostLimits limits(lowered);
    std::string long_head = "HTTP/1.1 200 OK\r\n";
    // Each line has 23 bytes plus the digits of its number: 10 lines of 24 and 90 of 25 make 2490
    // bytes, well over the cap of 1000.
    for (int i = 0; i < 100; ++i) long_head += "X-Filler-" + std::to_string(i) + ": 0123456789\r\n";
    ScriptedServer server(long_head + "Content-Length: 2\r\nConnection: close\r\n\r\nok");
    const TimedOutcome outcome = TimedPost(server.port());
    if (RunningUnderWine() && outcome.number == 0) {
      std::printf(
          "skip - a head over its cap is refused (Wine's WinHTTP ignores "
          "WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE; the deadline bounds an endless head)\n");
    } else {
      checks.Check(outcome.number == 1005 &&
                       outcome.description ==
                           Failed(server.port(), "the reply's head is larger than 1000 bytes"),
                   "a head over its cap is refused", Describe(outcome));
    }
  }
}

// The per-user Internet settings WinHttpGetIEProxyConfigForCurrentUser
// reads, as Windows stores them: the connection settings blob (WinINet
// layout: magic 0x46, a counter, flags 1 = direct | 2 = fixed proxy, then
// the proxy, the bypass list and the script address, each an 8-bit text
// after its length) and the ProxyEnable, ProxyServer and ProxyOverride
// values beside it. `server` empty turns the proxy off.
void SetUserProxy(const std::string& server, const std::string& bypass) {
  std::string blob;
  const auto add_dword = [&](DWORD value) {
    blob.append(reinterpret_cast<const char*>(&value), sizeof value);
  };
  const auto add_text = [&](const std::string& text) {
    // The length counts the characters alone, without a terminating null; an empty text is just a
    // length of 0.
    add_dword(static_cast<DWORD>(text.size()));
    blob += text;
  };
  add_dword(0x46);
  add_dword(1);
  add_dword(server.empty() ? 1 : 3);
  add_text(server);
  add_text(bypass);
  add_text("");
  blob.append(32, '\0');
  HKEY key = nullptr;
  // Opens the key or creates it if it isn't there yet, as may be the case for a fresh user
  // profile.
  RegCreateKeyExA(HKEY_CURRENT_USER,
                  "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0, nullptr, 0,
                  KEY_SET_VALUE, nullptr, &key, nullptr);
  const DWORD enable = server.empty() ? 0 : 1;
  RegSetValueExA(key, "ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable),
                 sizeof enable);
  // Data of type REG_SZ includes its terminating null, hence the size + 1 here and below. The
  // binary blob is written at its exact size.
  RegSetValueExA(key, "ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                 static_cast<DWORD>(server.size() + 1));
  RegSetValueExA(key, "ProxyOverride", 0, REG_SZ, reinterpret_cast<const BYTE*>(bypass.c_str()),
                 static_cast<DWORD>(bypass.size() + 1));
  RegCloseKey(key);
  RegCreateKeyExA(HKEY_CURRENT_USER,
                  "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections", 0,
                  nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  RegSetValueExA(key, "DefaultConnectionSettings", 0, REG_BINARY,
                 reinterpret_cast<const BYTE*>(blob.data()), static_cast<DWORD>(blob.size()));
  RegCloseKey(key);
}

// The machine-wide WinHTTP setting (what "netsh winhttp set proxy" writes).
bool SetMachineProxy(const std::wstring& server) {
  WINHTTP_PROXY_INFO info{};
  info.dwAccessType =
      server.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY;
  // The structure's member is a pointer to non-const text, hence the cast. `server` owns the text
  // and outlives the call.
  info.lpszProxy = server.empty() ? nullptr : const_cast<wchar_t*>(server.c_str());
  return WinHttpSetDefaultProxyConfiguration(&info);
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  FILE* file = std::fopen(path.c_str(), "rb");
  // A log that doesn't exist reads as no lines, the same as a proxy nothing went through.
  if (!file) return lines;
  char buffer[1024];
  // A line of more than 1023 bytes would come back as several entries; the CONNECT lines compared
  // here are far shorter.
  while (std::fgets(buffer, sizeof buffer, file)) {
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    lines.push_back(line);
  }
  std::fclose(file);
  return lines;
}

// Posts through the proxies the user's and the machine's settings name, to
// the test identity providers on localhost; the proxy's log shows what went
// through it.
void CheckProxies(int proxy_port, const std::string& proxy_log, int machine_proxy_port,
                  const std::string& machine_proxy_log, int tls_port, int plain_port,
                  int refusing_proxy_port) {
  const std::wstring proxy = L"127.0.0.1:" + std::to_wstring(proxy_port);
  const std::string shown_proxy = "127.0.0.1:" + std::to_string(proxy_port);
  const std::u16string tls_url = FromUtf8("https://localhost:" + std::to_string(tls_port) +
                                          "/sso/loginSPProvideLoginInfoServlet");
  const std::u16string plain_url =
      FromUtf8("http://127.0.0.1:" + std::to_string(plain_port) + "/x");
  // What an https post sends to a proxy: only host and port, since the rest of the request travels
  // inside the tunnel.
  const std::string connect = "CONNECT localhost:" + std::to_string(tls_port) + " HTTP/1.1";
  // Reads the log afresh at each call. It is never emptied, so after the first post one line must
  // remain one line: a second would mean that a post expected to go direct went through the proxy.
  const auto logged = [&] { return ReadLines(proxy_log); };
  std::vector<std::string> trace;
  SetHttpTrace([&](std::string_view line) { trace.emplace_back(line); });

  // The bypass list names the address, not the name, so "localhost" in the https address still
  // uses the proxy while the plain address below avoids it.
  SetUserProxy(shown_proxy, "127.0.0.1");
  Outcome outcome = PostUrl(tls_url);
  // Closed after each post here so that the next one has to choose its route again under the new
  // settings instead of using a connection left open.
  outside::CloseIdleHttpConnections();
  std::vector<std::string> log = logged();
  checks.Check(outcome.number == 0 && outcome.text == "userNotFound" && log.size() == 1 &&
                   log[0] == connect &&
                   trace.back().find(" via proxy " + shown_proxy + " ") != std::string::npos,
               "an https post goes through the user's proxy (CONNECT in the proxy's log)",
               Describe(outcome) + "; log: " + (log.empty() ? "(empty)" : log.back()) +
                   "; trace: " + trace.back());
  outcome = PostUrl(plain_url);
  outside::CloseIdleHttpConnections();
  checks.Check(outcome.number == 0 && logged().size() == 1 &&
                   trace.back().find(" direct ") != std::string::npos,
               "a host on the user's bypass list goes direct",
               Describe(outcome) + "; " + trace.back());

  // "localhost" has no dot, so the address that used the proxy before must now go direct and the
  // log must stay at one line.
  SetUserProxy(shown_proxy, "<local>");
  outcome = PostUrl(tls_url);
  outside::CloseIdleHttpConnections();
  checks.Check(outcome.number == 0 && logged().size() == 1,
               "\"<local>\" in the bypass list sends a name without a dot direct",
               Describe(outcome) + "; " + trace.back());

  // This proxy gets its own port and answers CONNECT with 407. The error must name the proxy, or
  // the failure would look like one of the target server's.
  SetUserProxy("127.0.0.1:" + std::to_string(refusing_proxy_port), "");
  outcome = PostUrl(tls_url);
  outside::CloseIdleHttpConnections();
  const std::string refused =
      "POST to localhost:" + std::to_string(tls_port) +
      " failed: the proxy 127.0.0.1:" + std::to_string(refusing_proxy_port) +
      " failed: it answered 407 to CONNECT (it wants a login)";
  if (RunningUnderWine() && outcome.number == 1004) {
    // Wine drops the proxy's answer to CONNECT and reports a TLS failure.
    checks.Check(outcome.description.find("through the proxy 127.0.0.1:" +
                                          std::to_string(refusing_proxy_port)) != std::string::npos,
                 "a TLS failure through a proxy names the proxy", Describe(outcome));
    std::printf(
        "skip - a proxy that answers 407 to CONNECT is named as the failure (Wine's "
        "WinHTTP reports a refused tunnel as a TLS failure; Windows gives: %s)\n",
        refused.c_str());
  } else {
    checks.Check(outcome.number == 1002 && outcome.description == refused,
                 "a proxy that answers 407 to CONNECT is named as the failure", Describe(outcome));
  }

  // The user's proxy has to be off here, as the machine-wide one is used only when the user has
  // none.
  SetUserProxy("", "");
  const bool machine_set = SetMachineProxy(L"127.0.0.1:" + std::to_wstring(machine_proxy_port));
  outcome = PostUrl(tls_url);
  outside::CloseIdleHttpConnections();
  // The machine-wide proxy keeps a log of its own, so one line in it shows which of the two
  // proxies carried the post.
  log = ReadLines(machine_proxy_log);
  checks.Check(machine_set && outcome.number == 0 && outcome.text == "userNotFound" &&
                   log.size() == 1 && log[0] == connect,
               "without a user proxy the machine-wide WinHTTP proxy is used",
               Describe(outcome) + "; log: " + (log.empty() ? "(empty)" : log.back()));
  // Clears the machine-wide setting for the last case and also leaves it cleared after the run.
  SetMachineProxy(L"");
  outcome = PostUrl(tls_url);
  outside::CloseIdleHttpConnections();
  // Both logs must still hold their single line, so neither proxy saw this post.
  checks.Check(
      outcome.number == 0 && logged().size() == 1 && ReadLines(machine_proxy_log).size() == 1,
      "with neither setting a post goes direct", Describe(outcome));
  SetHttpTrace(nullptr);
  std::printf(
      "skip - a proxy from automatic detection or a PAC script (not tested: it needs a "
      "WPAD or PAC server; WinHttpGetProxyForUrl does the work)\n");
}

// Consecutive posts to one server share a connection; another server, or a
// post after the idle connections were closed, opens its own.
void CheckConnectionReuse() {
  // The stated length lets the client find the end of the reply while the connection stays open. A
  // reply that ended by closing it could not be reused.
  const std::string reply =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";
  ScriptedServer first(reply, {.keep_alive = true});
  ScriptedServer second(reply, {.keep_alive = true});
  // The order matters: two posts to the first server, one to the second, then one more to the
  // first. The last shows that the first server's connection is kept while another is in use, so
  // each server must count exactly 1.
  const bool posted = TimedPost(first.port()).number == 0 && TimedPost(first.port()).number == 0 &&
                      TimedPost(second.port()).number == 0 && TimedPost(first.port()).number == 0;
  checks.Check(posted && first.connections() == 1 && second.connections() == 1,
               "consecutive posts to one server share one connection",
               std::to_string(first.connections()) + " and " +
                   std::to_string(second.connections()) + " connections");
  outside::CloseIdleHttpConnections();
  const bool again = TimedPost(first.port()).number == 0;
  // A count still at 1 means the post went out on the old connection. Elsewhere it must rise from
  // 1 to 2.
  if (RunningUnderWine() && again && first.connections() == 1) {
    // Wine keeps idle connections in one pool for the whole process.
    std::printf(
        "skip - after CloseIdleHttpConnections a post opens a new connection (Wine's "
        "WinHTTP pools connections across sessions; the post reused the pooled one)\n");
  } else {
    checks.Check(again && first.connections() == 2,
                 "after CloseIdleHttpConnections a post opens a new connection",
                 std::to_string(first.connections()) + " connections");
  }
  // Both servers stop when this function returns, so no connection to them is left behind in the
  // pool.
  outside::CloseIdleHttpConnections();
}

}  // namespace
}  // namespace qnagent::wine_tests

int main(int argc, char** argv) {
  using namespace qnagent::wine_tests;
  // Either no arguments, which leaves out the proxy checks, or all seven of them.
  if (argc != 1 && argc != 8) {
    std::fprintf(stderr,
                 "usage: network_check [PROXY-PORT PROXY-LOG MACHINE-PROXY-PORT MACHINE-PROXY-LOG "
                 "TLS-PORT PLAIN-PORT 407-PROXY-PORT]\n");
    return 2;
  }
  WSADATA winsock;
  // Winsock has to be started before the first ScriptedServer opens a socket.
  WSAStartup(MAKEWORD(2, 2), &winsock);
  qnagent::outside::RegisterBuiltInComponents();
  CheckAddresses();
  CheckInternationalHostNames();
  CheckTrace();
  CheckDeadlines();
  CheckReplyFraming();
  CheckConnectionReuse();
  // Runs last because it changes settings outside the process, while CheckTrace and
  // CheckInternationalHostNames expect their posts to go direct.
  if (argc == 8) {
    CheckProxies(std::atoi(argv[1]), argv[2], std::atoi(argv[3]), argv[4], std::atoi(argv[5]),
                 std::atoi(argv[6]), std::atoi(argv[7]));
  }
  // Connections are closed while Winsock is still up.
  qnagent::outside::CloseIdleHttpConnections();
  WSACleanup();
  return checks.Finish();
}
