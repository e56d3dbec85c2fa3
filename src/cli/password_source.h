#ifndef QNAGENT_CLI_PASSWORD_SOURCE_H_
#define QNAGENT_CLI_PASSWORD_SOURCE_H_

#include <istream>
#include <optional>
#include <string>

namespace qnagent::cli {

// The first line of `in` without its line end (LF, CR LF, or CRs before the
// end of the input). Returns nullopt when `in` ends before any character, so
// that an empty input is told apart from an empty line.
std::optional<std::string> ReadFirstLine(std::istream& in);

// Whether standard input is a terminal.
bool StandardInputIsTerminal();

// Writes `prompt` to standard error and reads one line from the terminal on
// standard input with echo switched off, restoring the terminal afterwards,
// also when a signal ends the program while it waits. Returns nullopt at the
// end of input.
std::optional<std::string> PromptWithoutEcho(const std::string& prompt);

}  // namespace qnagent::cli

#endif  // QNAGENT_CLI_PASSWORD_SOURCE_H_
