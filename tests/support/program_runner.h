#ifndef QNAGENT_TESTS_SUPPORT_PROGRAM_RUNNER_H_
#define QNAGENT_TESTS_SUPPORT_PROGRAM_RUNNER_H_

// Runs a program the way a shell script would, with a controlled
// environment, and collects what it wrote and how it ended.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qnagent::testing {

struct ProgramResult {
  // The exit status, or 128 + the signal number when a signal ended it.
  int exit_code = -1;
  std::string out;
  std::string err;
};

// This process's environment without the variables that would change TLS
// trust, route loopback traffic through a proxy or choose the settings
// folder; `extra` is added on top.
std::map<std::string, std::string> CleanEnvironment(
    const std::map<std::string, std::string>& extra = {});

// Runs `program` with `args`, `input` on its standard input (a pipe, closed
// after `input`) and `environment`. Kills it after 60 seconds.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input,
                         const std::map<std::string, std::string>& environment);

// Runs `program` on a new pseudo-terminal: waits until its output shows
// `prompt`, types `answer` followed by Enter, and returns everything the
// terminal showed (standard output and error together, as a user sees them).
// Returns exit code -1 when the prompt never came.
ProgramResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& environment,
                            const std::string& prompt, const std::string& answer);

}  // namespace qnagent::testing

#endif  // QNAGENT_TESTS_SUPPORT_PROGRAM_RUNNER_H_
