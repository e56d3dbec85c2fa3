#include "support/program_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace qnagent::testing {
namespace {

constexpr auto kTimeLimit = std::chrono::seconds(60);

constexpr const char* kRemovedVariables[] = {
    // No test reaches the desktop's keyring; those that want one start
    // their own session bus.
    "DBUS_SESSION_BUS_ADDRESS",
    "XDG_RUNTIME_DIR",
    "QNAGENT_KEYRING",
    "SSL_CERT_FILE",
    "CURL_CA_BUNDLE",
    "REQUESTS_CA_BUNDLE",
    "SSL_CERT_DIR",
    "http_proxy",
    "https_proxy",
    "HTTP_PROXY",
    "HTTPS_PROXY",
    "all_proxy",
    "ALL_PROXY",
    "no_proxy",
    "NO_PROXY",
    // The settings folder is each test's choice.
    "QNAGENT_CONFIG_DIR",
    "XDG_CONFIG_HOME",
};

// argv and envp arrays that stay valid while the object lives.
class ExecArguments {
 public:
  ExecArguments(const std::string& program, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& environment) {
    // All strings are stored before any pointer is taken, because a later push_back could move
    // them and leave the pointers dangling. Both arrays must end in a null pointer.
    words_.push_back(program);
    words_.insert(words_.end(), args.begin(), args.end());
    for (const auto& [name, value] : environment) variables_.push_back(name + "=" + value);
    for (std::string& word : words_) argv_.push_back(word.data());
    argv_.push_back(nullptr);
    for (std::string& variable : variables_) envp_.push_back(variable.data());
    envp_.push_back(nullptr);
  }
  char* const* argv() { return argv_.data(); }
  char* const* envp() { return envp_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<std::string> variables_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// SIGKILL is signal 9, so a program killed at the time limit gives 137.
int ExitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  return ExitCode(status);
}

// The message reads errno, so call this straight after the system call it tests.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Appends what `fd` has to `sink`; false once it reports the end.
bool Drain(int fd, std::string& sink) {
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) {
    sink.append(buffer, static_cast<size_t>(n));
    return true;
  }
  // A pseudo-terminal's master reports EIO once the program has gone.
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

}  // namespace

std::map<std::string, std::string> CleanEnvironment(
    const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    // Splitting at the first '=' keeps later ones in the value: A=b=c gives A the value b=c.
    const size_t equals = variable.find('=');
    if (equals == std::string::npos) continue;
    environment[variable.substr(0, equals)] = variable.substr(equals + 1);
  }
  // Removal comes before `extra`, so a test can still set one of these variables itself.
  for (const char* name : kRemovedVariables) environment.erase(name);
  for (const auto& [name, value] : extra) environment[name] = value;
  return environment;
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input,
                         const std::map<std::string, std::string>& environment) {
  // A program that exits without reading its input must not take the test
  // down with it.
  signal(SIGPIPE, SIG_IGN);
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Without O_CLOEXEC the child would also hold the write end of its own input and never see it
  // end. The copies dup2 makes on descriptors 0 to 2 do not carry the flag.
  Check(pipe2(in_pipe, O_CLOEXEC) == 0 && pipe2(out_pipe, O_CLOEXEC) == 0 &&
            pipe2(err_pipe, O_CLOEXEC) == 0,
        "pipe2");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  ExecArguments exec(program, args, environment);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, exec.argv(), exec.envp());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent keeps a write end open, the output pipes never report their end.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // posix_spawn returns its error number, so the message does not use errno.
  if (spawned != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
  }
  // A blocking write of a long input could hang here while the child waits for its output to be
  // read.
  fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);

  ProgramResult result;
  int in_fd = in_pipe[1];
  size_t written = 0;
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  bool out_open = true;
  bool err_open = true;
  const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
  while (out_open || err_open) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    // poll skips an entry whose descriptor is -1 and sets its revents to 0.
    pollfd fds[3] = {{out_open ? out_pipe[0] : -1, POLLIN, 0},
                     {err_open ? err_pipe[0] : -1, POLLIN, 0},
                     {in_fd, POLLOUT, 0}};
    // The 200 ms limit brings the loop back to the deadline test even when the program is silent.
    if (poll(fds, 3, 200) < 0) continue;
    if (fds[0].revents != 0) out_open = Drain(out_pipe[0], result.out);
    if (fds[1].revents != 0) err_open = Drain(err_pipe[0], result.err);
    if (in_fd >= 0 && fds[2].revents != 0) {
      const ssize_t n = write(in_fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // An error such as EPIPE counts the input as fully written, which closes the pipe while
      // output is still collected.
      if (n < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
      if (written == input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out_pipe[0]);
  close(err_pipe[0]);
  result.exit_code = WaitFor(pid);
  return result;
}

ProgramResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& environment,
                            const std::string& prompt, const std::string& answer) {
  // Built before the fork, so that the child has little to do but call execve.
  ExecArguments exec(program, args, environment);
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  Check(pid >= 0, "forkpty");
  if (pid == 0) {
    execve(program.c_str(), exec.argv(), exec.envp());
    // _exit skips the exit handlers and buffered output that the fork copied from the test.
    _exit(127);
  }
  ProgramResult result;
  bool answered = false;
  const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
  for (bool open = true; open;) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    pollfd fd = {master, POLLIN, 0};
    if (poll(&fd, 1, 200) <= 0) continue;
    open = Drain(master, result.out);
    // The search covers everything read so far, so a prompt split between two reads is still
    // found.
    if (!answered && result.out.find(prompt) != std::string::npos) {
      // Enter on a terminal sends a carriage return, which the line
      // discipline turns into the line end.
      const std::string typed = answer + "\r";
      answered = write(master, typed.data(), typed.size()) == static_cast<ssize_t>(typed.size());
    }
  }
  close(master);
  result.exit_code = WaitFor(pid);
  // This also replaces the 137 of a program killed while its prompt was missing.
  if (!answered) result.exit_code = -1;
  return result;
}

}  // namespace qnagent::testing
