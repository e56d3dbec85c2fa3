// Logins against the local test identity provider, each way a user could do
// them, one login per repetition so that bench/run can interleave the ways
// at random and compare medians measured side by side:
//   in one process:   WebRequest::loginIDP, Python's requests.Session (a
//                     worker process told over a pipe to log in once), and a
//                     minimal libcurl client keeping one handle, which is as
//                     fast as two posts over one connection get (and the
//                     same client asking for compressed replies, as the
//                     HTTP post component does);
//   one process each: the qnagent program, and the curl program doing the
//                     two posts as two invocations (the second body carries
//                     the request id of the first reply, which one
//                     invocation with --next cannot feed forward).
//
// Flags after the benchmark library's own: --url=BASE --ca=FILE
// --settings-dir=DIR (holding config.ini with SSOUrl=BASE) --cli=QNAGENT
// --python-client=SCRIPT [--python=PYTHON] [--curl=CURL] [--user=U --password=P] [--logins=N]

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "outside/keyed_dictionary.h"
#include "qnagent/web_request.h"

extern char** environ;

namespace qnagent {
namespace {

struct Options {
  std::string url;
  std::string ca;
  std::string settings_dir;
  std::string cli;
  std::string python_client;
  std::string curl = "curl";
  std::string python = "python3";
  std::string user = "demo";
  std::string password = "demo-pass-2026";
  int logins = 200;
};

Options& Flags() {
  static Options options;
  return options;
}

constexpr char kFirstPath[] = "/sso/loginSPProvideLoginInfoServlet";
constexpr char kSecondPath[] = "/idpSSO";
constexpr std::array<const char*, 5> kResultFields = {"SAMLResponse", "ssoToken", "checkTime",
                                                      "cipherCode", "iv"};

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string FormEscape(const std::string& value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : value) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// The twelve fields of both posts, as every client sends them.
std::string LoginForm(const std::string& req_id) {
  const Options& o = Flags();
  return "ReqID=" + FormEscape(req_id) +
         "&act=&signedInfo=&needAuth=&kickout=N&entityId=&assertHashType=3&name=" +
         FormEscape(o.user) + "&password=" + FormEscape(o.password) +
         "&authCode=&ydname=&ydpassword=";
}

// The value attribute after the quoted name, as the final page writes it.
std::string HiddenValue(const std::string& page, const std::string& name) {
  const size_t at = page.find("\"" + name + "\"");
  if (at == std::string::npos) throw std::runtime_error("final page lacks " + name);
  const size_t start = page.find("value=\"", at);
  if (start == std::string::npos) throw std::runtime_error("no value for " + name);
  const size_t end = page.find('"', start + 7);
  return page.substr(start + 7, end - start - 7);
}

// Runs one measured login per iteration; a failure ends this client's
// row with its reason instead of ending the whole run.
void EachLogin(benchmark::State& state, const std::function<void()>& login) {
  for (auto _ : state) {
    try {
      login();
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
  }
}

// ---- in one process -------------------------------------------------------

void BM_LoginLibrary(benchmark::State& state) {
  // One object for every login, as a host keeps its WebRequest.
  static WebRequest* web = new WebRequest;
  const Text user = FromUtf8(Flags().user);
  const Text password = FromUtf8(Flags().password);
  EachLogin(state, [&] {
    const Clock::time_point start = Clock::now();
    const ObjectRef result = web->loginIDP(user, password);
    state.SetIterationTime(SecondsSince(start));
    if (outside::GetItem(*result, u"ssoToken").ToText().empty()) {
      throw std::runtime_error("loginIDP returned no ssoToken");
    }
  });
}

// Two posts through one easy handle: libcurl keeps the connection and the
// TLS session for as long as the handle lives.
class MinimalCurlClient final {
 public:
  // `offer_encodings`: ask for every content encoding libcurl can decode,
  // as the HTTP post component does, so that the server's compression
  // shows apart from everything else.
  explicit MinimalCurlClient(bool offer_encodings) : easy_(curl_easy_init()) {
    if (!easy_) throw std::runtime_error("curl_easy_init failed");
    curl_easy_setopt(easy_, CURLOPT_CAINFO, Flags().ca.c_str());
    if (offer_encodings) curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &MinimalCurlClient::Append);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &reply_);
  }
  ~MinimalCurlClient() { curl_easy_cleanup(easy_); }

  // Returns the five values of the final page.
  std::vector<std::string> Login() {
    const std::string reply1 = Post(Flags().url + kFirstPath, LoginForm(""));
    if (reply1.rfind("OK", 0) != 0) throw std::runtime_error("first reply: " + reply1);
    const std::string page = Post(Flags().url + kSecondPath, LoginForm(reply1.substr(2)));
    std::vector<std::string> values;
    for (const char* name : kResultFields) values.push_back(HiddenValue(page, name));
    return values;
  }

 private:
  static size_t Append(char* data, size_t size, size_t count, void* reply) {
    static_cast<std::string*>(reply)->append(data, size * count);
    return size * count;
  }

  std::string Post(const std::string& url, const std::string& body) {
    reply_.clear();
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body.c_str());
    const CURLcode code = curl_easy_perform(easy_);
    if (code != CURLE_OK) throw std::runtime_error(curl_easy_strerror(code));
    return reply_;
  }

  CURL* easy_;
  std::string reply_;
};

void LoginLibcurl(benchmark::State& state, MinimalCurlClient& client) {
  EachLogin(state, [&] {
    const Clock::time_point start = Clock::now();
    std::vector<std::string> values = client.Login();
    state.SetIterationTime(SecondsSince(start));
    benchmark::DoNotOptimize(values);
  });
}

void BM_LoginLibcurl(benchmark::State& state) {
  static MinimalCurlClient* client = new MinimalCurlClient(false);
  LoginLibcurl(state, *client);
}

void BM_LoginLibcurlEncodings(benchmark::State& state) {
  static MinimalCurlClient* client = new MinimalCurlClient(true);
  LoginLibcurl(state, *client);
}

// A child process with its stdin and stdout on pipes.
class Child final {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const int failed = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
    if (failed) throw std::runtime_error("cannot start " + argv[0]);
  }

  ~Child() {
    CloseInput();
    close(from_child_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  void Write(const std::string& text) {
    for (size_t done = 0; done < text.size();) {
      const ssize_t n = write(to_child_, text.data() + done, text.size() - done);
      if (n <= 0) throw std::runtime_error("child closed its input");
      done += static_cast<size_t>(n);
    }
  }

  void CloseInput() {
    if (to_child_ >= 0) close(to_child_);
    to_child_ = -1;
  }

  // One line without its line feed; throws at the end of the output.
  std::string ReadLine() {
    for (;;) {
      const size_t end = buffered_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      if (!Fill()) throw std::runtime_error("child output ended");
    }
  }

  // Everything up to the end of the output, then the exit status.
  int Finish(std::string& output) {
    CloseInput();
    while (Fill()) {
    }
    output = std::move(buffered_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  bool Fill() {
    char chunk[65536];
    const ssize_t n = read(from_child_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffered_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffered_;
};

// The Python worker measures its own two posts, so the pipe costs nothing.
void BM_LoginRequestsSession(benchmark::State& state) {
  const Options& o = Flags();
  static Child* python = new Child({o.python, o.python_client, o.url, o.ca, o.user, o.password});
  EachLogin(state, [&] {
    python->Write("login\n");
    const std::string line = python->ReadLine();
    if (line.rfind("ns ", 0) != 0) throw std::runtime_error("python client: " + line);
    state.SetIterationTime(std::stod(line.substr(3)) * 1e-9);
  });
}

// ---- one process per login ------------------------------------------------

std::string RunToEnd(const std::vector<std::string>& argv, const std::string& input) {
  Child child(argv);
  child.Write(input);
  std::string output;
  const int status = child.Finish(output);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(argv[0] + " failed: " + output);
  }
  return output;
}

void BM_LoginProgram(benchmark::State& state) {
  const Options& o = Flags();
  const std::vector<std::string> argv = {o.cli, "--config-dir", o.settings_dir, "--cacert",
                                         o.ca,  "login",        o.user,         "--password-stdin"};
  EachLogin(state, [&] {
    const Clock::time_point start = Clock::now();
    const std::string output = RunToEnd(argv, o.password + "\n");
    state.SetIterationTime(SecondsSince(start));
    if (output.find("ssoToken") == std::string::npos) {
      throw std::runtime_error("qnagent printed no ssoToken: " + output);
    }
  });
}

void BM_LoginCurlProgram(benchmark::State& state) {
  const Options& o = Flags();
  // -q: no ~/.curlrc; the body comes on stdin, like the password above.
  const auto argv = [&o](const char* path) {
    return std::vector<std::string>{o.curl,          "-q", "-sS",       "--cacert", o.ca,
                                    "--data-binary", "@-", o.url + path};
  };
  EachLogin(state, [&] {
    const Clock::time_point start = Clock::now();
    const std::string reply1 = RunToEnd(argv(kFirstPath), LoginForm(""));
    if (reply1.rfind("OK", 0) != 0) throw std::runtime_error("curl: first reply " + reply1);
    const std::string page = RunToEnd(argv(kSecondPath), LoginForm(reply1.substr(2)));
    std::vector<std::string> values;
    for (const char* name : kResultFields) values.push_back(HiddenValue(page, name));
    state.SetIterationTime(SecondsSince(start));
    benchmark::DoNotOptimize(values);
  });
}

bool TakeFlag(const char* arg, const char* name, std::string& value) {
  const size_t length = std::strlen(name);
  if (std::strncmp(arg, name, length) != 0 || arg[length] != '=') return false;
  value = arg + length + 1;
  return true;
}

}  // namespace
}  // namespace qnagent

int main(int argc, char** argv) {
  using namespace qnagent;
  benchmark::Initialize(&argc, argv);
  Options& o = Flags();
  for (int i = 1; i < argc; ++i) {
    std::string logins;
    if (TakeFlag(argv[i], "--url", o.url) || TakeFlag(argv[i], "--ca", o.ca) ||
        TakeFlag(argv[i], "--settings-dir", o.settings_dir) || TakeFlag(argv[i], "--cli", o.cli) ||
        TakeFlag(argv[i], "--python-client", o.python_client) ||
        TakeFlag(argv[i], "--curl", o.curl) || TakeFlag(argv[i], "--python", o.python) ||
        TakeFlag(argv[i], "--user", o.user) || TakeFlag(argv[i], "--password", o.password)) {
      continue;
    }
    if (TakeFlag(argv[i], "--logins", logins)) {
      o.logins = std::stoi(logins);
      continue;
    }
    std::fprintf(stderr, "qnagent-bench-login: unknown argument %s\n", argv[i]);
    return 2;
  }
  if (o.url.empty() || o.ca.empty() || o.settings_dir.empty() || o.cli.empty() ||
      o.python_client.empty()) {
    std::fprintf(stderr,
                 "usage: qnagent-bench-login [benchmark flags] --url=BASE --ca=FILE "
                 "--settings-dir=DIR --cli=QNAGENT --python-client=SCRIPT\n");
    return 2;
  }
  // The library trusts only the test authority, as the other clients do.
  setenv("SSL_CERT_FILE", o.ca.c_str(), 1);
  UseSettingsFolder(FromUtf8(o.settings_dir));
  curl_global_init(CURL_GLOBAL_DEFAULT);

  const std::vector<std::pair<const char*, void (*)(benchmark::State&)>> logins = {
      {"login/library", BM_LoginLibrary},
      {"login/requests_session", BM_LoginRequestsSession},
      {"login/libcurl_minimal", BM_LoginLibcurl},
      {"login/libcurl_minimal_encodings", BM_LoginLibcurlEncodings},
      {"login/qnagent_program", BM_LoginProgram},
      {"login/curl_program", BM_LoginCurlProgram},
  };
  for (const auto& [name, function] : logins) {
    benchmark::RegisterBenchmark(name, function)
        ->Iterations(1)
        ->Repetitions(o.logins)
        ->UseManualTime()
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
