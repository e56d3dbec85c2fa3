#ifndef QNAGENT_TESTS_SUPPORT_CHILD_PROCESS_H_
#define QNAGENT_TESTS_SUPPORT_CHILD_PROCESS_H_

// Test bodies run in a forked child, for what must not touch the test
// program itself: another user, a mount namespace, a second writer. The child
// hands back one text and never returns into the test program.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <string>

namespace qnagent::testing {

// A forked child running a body, and the pipe on which it hands back text.
struct Child {
  pid_t pid;
  int from;
};

// Forks a child that runs `body` and sends what it returns (or the error it
// threw) back to the parent.
inline Child StartChild(const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {-1, -1};
  const pid_t pid = fork();
  if (pid < 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return {-1, -1};
  }
  if (pid != 0) {
    close(pipe_fds[1]);
    return {pid, pipe_fds[0]};
  }
  close(pipe_fds[0]);
  std::string result;
  try {
    result = body();
  } catch (const std::exception& error) {
    result = std::string("unexpected error: ") + error.what();
  }
  const bool sent =
      write(pipe_fds[1], result.data(), result.size()) == static_cast<ssize_t>(result.size());
  _exit(sent ? 0 : 1);
}

// What the child handed back, once it has ended; " (child failed)" is added
// when it did not end with status 0.
inline std::string FinishChild(Child child) {
  if (child.pid < 0) return "fork failed";
  std::string result;
  char buffer[4096];
  for (ssize_t got; (got = read(child.from, buffer, sizeof buffer)) > 0;) {
    result.append(buffer, static_cast<size_t>(got));
  }
  close(child.from);
  int status = 0;
  waitpid(child.pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result += " (child failed)";
  return result;
}

inline std::string InChild(const std::function<std::string()>& body) {
  return FinishChild(StartChild(body));
}

}  // namespace qnagent::testing

#endif  // QNAGENT_TESTS_SUPPORT_CHILD_PROCESS_H_
