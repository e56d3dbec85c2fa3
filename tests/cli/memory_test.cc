// What is left of the password in the program's memory once a login is
// done: the program is stopped while it writes its output (into a pipe that
// is already full), and its memory is read through /proc.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/file_bytes.h"
#include "support/program_runner.h"
#include "support/temp_folder.h"
#include "support/test_idp.h"

namespace qnagent::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

size_t CountIn(const std::string& haystack, const std::string& needle) {
  size_t count = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// Every readable mapping of process `pid`, one after the other.
std::string ReadMemory(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::istringstream maps(ReadBytes(proc + "/maps"));
  const int mem = open((proc + "/mem").c_str(), O_RDONLY);
  if (mem < 0) return "";
  std::string all;
  for (std::string line; std::getline(maps, line);) {
    unsigned long start = 0, end = 0;
    char perms[5] = {};
    if (sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) != 3 || perms[0] != 'r') continue;
    // Reserved ranges (a sanitizer's shadow memory) hold no data of ours.
    if (line.find("[vvar]") != std::string::npos || line.find("[vsyscall]") != std::string::npos ||
        end - start > (1ul << 30)) {
      continue;
    }
    std::string region(end - start, '\0');
    const ssize_t n = pread(mem, region.data(), region.size(), static_cast<off_t>(start));
    if (n > 0) all.append(region, 0, static_cast<size_t>(n));
  }
  close(mem);
  return all;
}

std::string Utf16(const std::string& ascii) {
  std::string wide;
  for (char c : ascii) wide += std::string{c, '\0'};
  return wide;
}

// Whether `pid` is blocked writing to its standard output.
bool BlockedWritingOutput(pid_t pid) {
  const std::string call = ReadBytes("/proc/" + std::to_string(pid) + "/syscall");
  return call.starts_with("1 0x1 ");
}

// What a login run by the program as a normal user leaves in its memory,
// read while it waits to write its output.
struct LeftInMemory {
  bool blocked = false;
  size_t requests = 0;
  bool core_size_zero = true;
  std::string core_limit;
  bool stat_ok = false;
  uid_t mem_owner = 0;
  std::string memory;
};

LeftInMemory LogInAndReadMemory(const std::string& password) {
  LeftInMemory left;
  const TempFolder folder("qnagent-memory");
  fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
  TestIdpOptions options;
  options.password = password;
  options.cert_dir = (folder.path() / "certs").string();
  fs::create_directories(options.cert_dir);
  TestIdp idp(options);
  chmod(options.cert_dir.c_str(), 0755);
  chmod(idp.ca_file().c_str(), 0644);
  std::ofstream(folder.path() / "config.ini") << "[Profile]\nSSOUrl=" << idp.base_url() << "\n";

  int input[2], output[2];
  if (pipe(input) != 0 || pipe(output) != 0) return left;
  // Fill the output pipe, so that the program's first write waits.
  fcntl(output[1], F_SETFL, O_NONBLOCK);
  const std::string filler(4096, 'x');
  while (write(output[1], filler.data(), filler.size()) > 0) {
  }
  fcntl(output[1], F_SETFL, 0);
  const std::string line = password + "\n";
  if (write(input[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) return left;
  close(input[1]);

  const std::vector<std::string> args = {
      "--config-dir", folder.path().string(), "--cacert", idp.ca_file(), "login",
      "demo",         "--password-stdin"};
  std::vector<char*> argv = {const_cast<char*>(QNAGENT_PROGRAM)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return left;
  if (pid == 0) {
    dup2(input[0], STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    // A normal user: /proc shows whether the program made itself
    // non-dumpable only for a process that is not root.
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(126);
    char* environment[] = {nullptr};
    execve(QNAGENT_PROGRAM, argv.data(), environment);
    _exit(127);
  }
  close(input[0]);

  for (int i = 0; i < 600 && !left.blocked; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    left.blocked = BlockedWritingOutput(pid);
  }
  struct stat mem_owner {};
  left.stat_ok = stat(("/proc/" + std::to_string(pid) + "/mem").c_str(), &mem_owner) == 0;
  left.mem_owner = mem_owner.st_uid;
  const std::string limits = ReadBytes("/proc/" + std::to_string(pid) + "/limits");
  if (left.blocked) left.memory = ReadMemory(pid);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(output[0]);
  close(output[1]);
  left.requests = idp.requests().size();
  std::istringstream limit_lines(limits);
  for (std::string limit; std::getline(limit_lines, limit);) {
    if (!limit.starts_with("Max core file size")) continue;
    std::istringstream words(limit.substr(18));
    std::string soft, hard;
    words >> soft >> hard;
    left.core_limit = limit;
    left.core_size_zero = soft == "0";
  }
  return left;
}

TEST(PasswordMemoryTest, NoCopyOfThePasswordIsLeftByTheProgram) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "reading another user's memory through /proc needs root";
  }
  // Passwords made at run time, so that only the program's own copies can
  // be found. The allocator writes its own pointers over the first 16 bytes
  // of a freed block, so what is looked for is the rest, the "tail". One
  // tail holds blanks and "&", which the form body spells otherwise; the
  // other is letters and digits only, spelt alike in the form body, so a
  // copy of the body left in memory counts as one of the password.
  const std::string pid = std::to_string(getpid());
  const std::string tails[] = {"w0rd & m3m " + pid + " & end", "w0rdm3m" + pid + "AlnumEnd"};
  for (const std::string& tail : tails) {
    SCOPED_TRACE(tail);
    const LeftInMemory left = LogInAndReadMemory("Pass0123456789xx" + tail);
    ASSERT_TRUE(left.blocked) << "the program never reached its output";
    ASSERT_EQ(left.requests, 2u) << "the login did not happen";
    // Core dumps off: no core file size, and a process that is not dumpable
    // has its /proc files owned by root, whoever runs it.
    EXPECT_TRUE(left.core_size_zero) << left.core_limit;
    ASSERT_TRUE(left.stat_ok);
    EXPECT_EQ(left.mem_owner, 0u) << "the program stayed dumpable";
    ASSERT_FALSE(left.memory.empty());

    std::string encoded;
    for (char c : tail) encoded += c == ' ' ? "+" : c == '&' ? "%26" : std::string(1, c);
    const size_t as_typed = CountIn(left.memory, tail);
    const size_t utf16 = CountIn(left.memory, Utf16(tail));
    const size_t form_encoded = CountIn(left.memory, encoded);
    std::cout << "[ INFO ] copies left in memory after the login: as typed " << as_typed
              << ", UTF-16 " << utf16 << ", form-encoded " << form_encoded << " ("
              << left.memory.size() / 1024 << " KiB read)\n";
    // The program wiped the copies it made: the line it read, the texts it
    // converted, the request's password, the form body in UTF-16 and UTF-8,
    // and what the HTTP library copied of it.
    EXPECT_EQ(as_typed, 0u) << "the password as typed";
    EXPECT_EQ(utf16, 0u) << "the password as UTF-16";
    EXPECT_EQ(form_encoded, 0u) << "the password form-encoded";
  }
}

}  // namespace
}  // namespace qnagent::testing
