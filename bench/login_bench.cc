// Logins against the local test identity provider, each way a user could do
// them, one login per repetition so that bench/run can interleave the ways
// at random and compare medians measured side by side:
//   in one process:   WebRequest::loginIDP (trusting the test authority
//                     through SSL_CERT_FILE, and with --system-trust also
//                     through the system's store), Python's requests.Session
//                     (a worker process told over a pipe to log in once), a
//                     minimal libcurl client keeping one handle, and the
//                     floor: OpenSSL on one kept connection;
//   one process each: the qnagent program (and with --before-cli an older
//                     build of it), one curl process making both posts on
//                     one connection with --next, and the floor client.
// The library row also reports the component's own time per login (all but
// the time inside curl_easy_perform, which this program wraps) and the C++
// allocations a login makes.
//
// Flags after the benchmark library's own: --url=BASE --ca=FILE
// --settings-dir=DIR (holding config.ini with SSOUrl=BASE) --cli=QNAGENT
// --floor=FLOOR-PROGRAM --python-client=SCRIPT [--python=PYTHON] [--curl=CURL]
// [--user=U --password=P] [--logins=N] [--system-trust] [--before-cli=QNAGENT]

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "floor_client.h"
#include "login_form.h"
#include "outside/common/keyed_dictionary.h"
#include "qnagent/web_request.h"

extern char** environ;

// Every C++ allocation of the process, counted: the library row reports how
// many one login makes.
std::atomic<uint64_t> g_allocations{0};

void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// GCC takes free() on memory from a replaced operator new for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

// Time spent inside curl_easy_perform (linked with --wrap): what remains of
// a library login is the component's own work. The start and end of each
// transfer are kept too, to tell the component's work before the first
// post, between the two and after the second apart.
std::atomic<int64_t> g_perform_ns{0};
std::atomic<int64_t> g_perform_cpu_ns{0};
// New connections the transfers made: libcurl makes a fresh SSL_CTX for
// each, which the floor client, holding one, never pays again.
std::atomic<int64_t> g_new_connections{0};
std::vector<std::chrono::steady_clock::time_point> g_transfer_marks;

extern "C" CURLcode __real_curl_easy_perform(CURL* handle);
// The calling thread's CPU time: unlike the clock on the wall, it does not
// count the time the thread waits for the server or for a CPU.
int64_t ThreadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The thread's CPU clock is a system call (about a microsecond here), so
// both reads lie inside the wall-clock span of the transfer: they are not
// counted as the component's own time.
extern "C" CURLcode __wrap_curl_easy_perform(CURL* handle) {
  const auto start = std::chrono::steady_clock::now();
  g_transfer_marks.push_back(start);
  const int64_t cpu_start = ThreadCpuNs();
  const CURLcode code = __real_curl_easy_perform(handle);
  const int64_t cpu_end = ThreadCpuNs();
  long connects = 0;
  if (curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK) {
    g_new_connections.fetch_add(connects, std::memory_order_relaxed);
  }
  const auto end = std::chrono::steady_clock::now();
  g_transfer_marks.push_back(end);
  g_perform_cpu_ns.fetch_add(cpu_end - cpu_start, std::memory_order_relaxed);
  g_perform_ns.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count(),
                         std::memory_order_relaxed);
  return code;
}

namespace qnagent {
namespace {

struct Options {
  std::string url;
  std::string ca;
  std::string settings_dir;
  std::string cli;
  std::string python_client;
  std::string floor;
  std::string before_cli;
  bool system_trust = false;
  // A request id the server issued, for the curl --next row, whose second
  // post cannot carry the id of its own first reply.
  std::string issued_id;
  std::string curl_first_body;
  std::string curl_second_body;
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

using bench::HiddenValue;
using bench::kFirstPath;
using bench::kResultFields;
using bench::kSecondPath;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The twelve fields of both posts, as every client sends them.
std::string LoginForm(const std::string& req_id) {
  return bench::LoginForm(req_id, Flags().user, Flags().password);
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

// For the clients that post through libcurl: the new connections per login
// since `before` (the server keeps one for five requests, so 0.4 on average).
void CountConnections(benchmark::State& state, int64_t before) {
  if (state.iterations() == 0) return;
  state.counters["connections"] = static_cast<double>(g_new_connections.load() - before) /
                                  static_cast<double>(state.iterations());
}

// ---- in one process -------------------------------------------------------

// The library trusts the test authority through SSL_CERT_FILE, or with
// `system_trust` through the system's store (set up by bench/run in a
// private mount namespace). Child processes inherit the same setting.
void Trust(bool system_trust) {
  if (system_trust) {
    unsetenv("SSL_CERT_FILE");
  } else {
    setenv("SSL_CERT_FILE", Flags().ca.c_str(), 1);
  }
}

void LoginLibrary(benchmark::State& state, bool system_trust) {
  // One object for every login, as a host keeps its WebRequest.
  static WebRequest* web = new WebRequest;
  const Text user = FromUtf8(Flags().user);
  const Text password = FromUtf8(Flags().password);
  double own_seconds = 0;
  double own_cpu_seconds = 0;
  double segments[3] = {0, 0, 0};  // before the first post, between, after
  uint64_t allocations = 0;
  const int64_t connections_before = g_new_connections.load();
  EachLogin(state, [&] {
    Trust(system_trust);
    const int64_t perform_before = g_perform_ns.load();
    const uint64_t allocations_before = g_allocations.load();
    const int64_t perform_cpu_before = g_perform_cpu_ns.load();
    const int64_t cpu_start = ThreadCpuNs();
    const Clock::time_point start = Clock::now();
    g_transfer_marks.clear();
    const ObjectRef result = web->loginIDP(user, password);
    const Clock::time_point end = Clock::now();
    own_cpu_seconds += static_cast<double>((ThreadCpuNs() - cpu_start) -
                                           (g_perform_cpu_ns.load() - perform_cpu_before)) *
                       1e-9;
    const double seconds = std::chrono::duration<double>(end - start).count();
    if (g_transfer_marks.size() == 4) {
      const auto& marks = g_transfer_marks;
      segments[0] += std::chrono::duration<double>(marks[0] - start).count();
      segments[1] += std::chrono::duration<double>(marks[2] - marks[1]).count();
      segments[2] += std::chrono::duration<double>(end - marks[3]).count();
    }
    allocations += g_allocations.load() - allocations_before;
    own_seconds += seconds - static_cast<double>(g_perform_ns.load() - perform_before) * 1e-9;
    state.SetIterationTime(seconds);
    if (outside::GetItem(*result, u"ssoToken").ToText().empty()) {
      throw std::runtime_error("loginIDP returned no ssoToken");
    }
  });
  const double logins = static_cast<double>(state.iterations());
  state.counters["own_us"] = own_seconds * 1e6 / logins;
  state.counters["own_cpu_us"] = own_cpu_seconds * 1e6 / logins;
  state.counters["before_first_us"] = segments[0] * 1e6 / logins;
  state.counters["between_us"] = segments[1] * 1e6 / logins;
  state.counters["after_second_us"] = segments[2] * 1e6 / logins;
  state.counters["allocations"] = static_cast<double>(allocations) / logins;
  CountConnections(state, connections_before);
}

void BM_LoginLibrary(benchmark::State& state) { LoginLibrary(state, false); }
void BM_LoginLibrarySystemTrust(benchmark::State& state) { LoginLibrary(state, true); }

void BM_LoginFloor(benchmark::State& state) {
  static bench::FloorClient* client = new bench::FloorClient(Flags().url, Flags().ca);
  const int handshakes_before = client->handshakes();
  const int resumed_before = client->resumed();
  EachLogin(state, [&] {
    const Clock::time_point start = Clock::now();
    std::vector<std::string> values = client->Login(Flags().user, Flags().password);
    state.SetIterationTime(SecondsSince(start));
    benchmark::DoNotOptimize(values);
  });
  // Whether the floor resumes its sessions as a real client does: the
  // handshakes of this repetition, and the resumed ones among them.
  state.counters["handshakes"] = client->handshakes() - handshakes_before;
  state.counters["resumed"] = client->resumed() - resumed_before;
}

// Two posts through one easy handle: libcurl keeps the connection and the
// TLS session for as long as the handle lives.
class MinimalCurlClient final {
 public:
  MinimalCurlClient() : easy_(curl_easy_init()) {
    if (!easy_) throw std::runtime_error("curl_easy_init failed");
    curl_easy_setopt(easy_, CURLOPT_CAINFO, Flags().ca.c_str());
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &MinimalCurlClient::Append);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &reply_);
  }
  ~MinimalCurlClient() { curl_easy_cleanup(easy_); }

  // The reply to the first post alone: "OK" and a request id.
  std::string FirstReply() { return Post(Flags().url + kFirstPath, LoginForm("")); }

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

MinimalCurlClient& TheMinimalCurlClient() {
  static MinimalCurlClient* client = new MinimalCurlClient;
  return *client;
}

void BM_LoginLibcurl(benchmark::State& state) {
  const int64_t connections_before = g_new_connections.load();
  EachLogin(state, [&] {
    const Clock::time_point start = Clock::now();
    std::vector<std::string> values = TheMinimalCurlClient().Login();
    state.SetIterationTime(SecondsSince(start));
    benchmark::DoNotOptimize(values);
  });
  CountConnections(state, connections_before);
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

void LoginProgram(benchmark::State& state, const std::string& cli, bool system_trust) {
  const Options& o = Flags();
  std::vector<std::string> argv = {cli, "--config-dir", o.settings_dir};
  if (!system_trust) argv.insert(argv.end(), {"--cacert", o.ca});
  argv.insert(argv.end(), {"login", o.user, "--password-stdin"});
  EachLogin(state, [&] {
    Trust(system_trust);
    const Clock::time_point start = Clock::now();
    const std::string output = RunToEnd(argv, o.password + "\n");
    state.SetIterationTime(SecondsSince(start));
    if (output.find("ssoToken") == std::string::npos) {
      throw std::runtime_error("qnagent printed no ssoToken: " + output);
    }
  });
}

void BM_LoginProgram(benchmark::State& state) { LoginProgram(state, Flags().cli, false); }
void BM_LoginProgramSystemTrust(benchmark::State& state) { LoginProgram(state, Flags().cli, true); }
void BM_LoginProgramBefore(benchmark::State& state) {
  LoginProgram(state, Flags().before_cli, false);
}
void BM_LoginProgramBeforeSystemTrust(benchmark::State& state) {
  LoginProgram(state, Flags().before_cli, true);
}

// One curl process posting both forms over one connection (--next), as the
// component does; the second form carries a request id issued earlier.
void LoginCurlNext(benchmark::State& state, bool system_trust) {
  const Options& o = Flags();
  std::vector<std::string> argv = {o.curl, "-q", "-sS"};
  const auto post = [&](const std::string& body_file, const char* path) {
    if (!system_trust) argv.insert(argv.end(), {"--cacert", o.ca});
    argv.insert(argv.end(), {"--data-binary", "@" + body_file, o.url + path});
  };
  post(o.curl_first_body, kFirstPath);
  argv.push_back("--next");
  post(o.curl_second_body, kSecondPath);
  EachLogin(state, [&] {
    Trust(system_trust);
    const Clock::time_point start = Clock::now();
    const std::string output = RunToEnd(argv, "");
    if (output.rfind("OK", 0) != 0) throw std::runtime_error("curl: first reply " + output);
    std::vector<std::string> values;
    for (const char* name : kResultFields) values.push_back(HiddenValue(output, name));
    state.SetIterationTime(SecondsSince(start));
    benchmark::DoNotOptimize(values);
  });
}

void BM_LoginCurlNext(benchmark::State& state) { LoginCurlNext(state, false); }
void BM_LoginCurlNextSystemTrust(benchmark::State& state) { LoginCurlNext(state, true); }

void BM_LoginFloorProgram(benchmark::State& state) {
  const Options& o = Flags();
  const std::vector<std::string> argv = {o.floor, o.url, o.ca, o.user};
  EachLogin(state, [&] {
    const Clock::time_point start = Clock::now();
    const std::string output = RunToEnd(argv, o.password + "\n");
    state.SetIterationTime(SecondsSince(start));
    if (output.find("tok-") == std::string::npos && output.size() < 10) {
      throw std::runtime_error("the floor client printed no values: " + output);
    }
  });
}

void WriteFile(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file || std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
    throw std::runtime_error("cannot write " + path);
  }
  std::fclose(file);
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
        TakeFlag(argv[i], "--floor", o.floor) || TakeFlag(argv[i], "--before-cli", o.before_cli) ||
        TakeFlag(argv[i], "--curl", o.curl) || TakeFlag(argv[i], "--python", o.python) ||
        TakeFlag(argv[i], "--user", o.user) || TakeFlag(argv[i], "--password", o.password)) {
      continue;
    }
    if (std::strcmp(argv[i], "--system-trust") == 0) {
      o.system_trust = true;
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
      o.python_client.empty() || o.floor.empty()) {
    std::fprintf(stderr,
                 "usage: qnagent-bench-login [benchmark flags] --url=BASE --ca=FILE "
                 "--settings-dir=DIR --cli=QNAGENT --floor=PROGRAM --python-client=SCRIPT\n");
    return 2;
  }
  // The library trusts only the test authority, as the other clients do,
  // except in the rows that measure the system's store.
  setenv("SSL_CERT_FILE", o.ca.c_str(), 1);
  UseSettingsFolder(FromUtf8(o.settings_dir));
  curl_global_init(CURL_GLOBAL_DEFAULT);
  try {
    const std::string first = TheMinimalCurlClient().FirstReply();
    if (first.rfind("OK", 0) != 0) throw std::runtime_error("first reply " + first);
    o.issued_id = first.substr(2);
    o.curl_first_body = o.settings_dir + "/curl-first-form.txt";
    o.curl_second_body = o.settings_dir + "/curl-second-form.txt";
    WriteFile(o.curl_first_body, LoginForm(""));
    WriteFile(o.curl_second_body, LoginForm(o.issued_id));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qnagent-bench-login: %s\n", e.what());
    return 1;
  }

  std::vector<std::pair<const char*, void (*)(benchmark::State&)>> logins = {
      {"login/library", BM_LoginLibrary},
      {"login/requests_session", BM_LoginRequestsSession},
      {"login/libcurl_minimal", BM_LoginLibcurl},
      {"login/openssl_floor", BM_LoginFloor},
      {"login/qnagent_program", BM_LoginProgram},
      {"login/curl_next_program", BM_LoginCurlNext},
      {"login/openssl_floor_program", BM_LoginFloorProgram},
  };
  if (o.system_trust) {
    logins.insert(logins.end(),
                  {{"login/library_system_trust", BM_LoginLibrarySystemTrust},
                   {"login/qnagent_program_system_trust", BM_LoginProgramSystemTrust},
                   {"login/curl_next_program_system_trust", BM_LoginCurlNextSystemTrust}});
  }
  if (!o.before_cli.empty()) {
    logins.push_back({"login/qnagent_program_before", BM_LoginProgramBefore});
    if (o.system_trust) {
      logins.push_back(
          {"login/qnagent_program_before_system_trust", BM_LoginProgramBeforeSystemTrust});
    }
  }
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
