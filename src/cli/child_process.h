#ifndef QNAGENT_CLI_CHILD_PROCESS_H_
#define QNAGENT_CLI_CHILD_PROCESS_H_

#include <string>
#include <utility>
#include <vector>

namespace qnagent::cli {

// Runs `command` (the program, found on PATH as a shell finds it, then its
// arguments; UTF-8) with this process's environment plus `variables`, each
// NAME=VALUE replacing a variable of the same name, and waits for it.
// `status` is its exit status, or 128 + N when signal N ended it, as shells
// give it. While it runs, an interrupt from the terminal is left to it.
struct ChildOutcome {
  int status = 0;
  // Why the program could not be started ("cannot run CMD: CAUSE"), with
  // status 127 when it is not found and 126 otherwise, as in a shell; empty
  // once it ran.
  std::string failure;
};
ChildOutcome RunChildProcess(const std::vector<std::string>& command,
                             const std::vector<std::pair<std::string, std::string>>& variables);

}  // namespace qnagent::cli

#endif  // QNAGENT_CLI_CHILD_PROCESS_H_
