#ifndef QNAGENT_CLI_ERROR_REPORT_H_
#define QNAGENT_CLI_ERROR_REPORT_H_

#include <stdexcept>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "qnagent/automation_error.h"

namespace qnagent::cli {

// What went wrong, as far as a script needs to know to decide on a retry.
enum class ErrorKind {
  kAccount,   // the server refused the account: retrying will not help
  kUsage,     // the command line was wrong
  kNetwork,   // the server could not be reached or understood: retry later
  kSettings,  // the settings file, the cipher key or a stored value
};

// A failure of the program itself (not of the component, not of the
// command line), with its kind.
class ProgramError : public std::runtime_error {
 public:
  ProgramError(ErrorKind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}
  ErrorKind kind() const { return kind_; }

 private:
  ErrorKind kind_;
};

// The exit status for each kind: 1, 2, 3 and 4.
int ExitStatus(ErrorKind kind);

// The kind of an error `command` let through from the component.
ErrorKind KindOf(const AutomationError& error, Command command);

// An error as the program reports it.
struct ErrorReport {
  ErrorKind kind;
  int32_t number = 0;  // 0 for errors of the program itself
  std::string source;  // "qnagent" for errors of the program itself
  std::string description;
  // What the user may do about it, each one sentence.
  std::vector<std::string> hints;
};

// The line (or, with `json`, the one JSON object and a newline) written to
// standard error, on one line (see OneLine); a usage error that
// `points_to_help` is followed by "Try 'qnagent --help'.", and each hint by
// a line "qnagent: hint: HINT" (in JSON, the array "hints").
std::string FormatError(const ErrorReport& report, bool json, bool points_to_help);

}  // namespace qnagent::cli

#endif  // QNAGENT_CLI_ERROR_REPORT_H_
