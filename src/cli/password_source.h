#ifndef QNAGENT_CLI_PASSWORD_SOURCE_H_
#define QNAGENT_CLI_PASSWORD_SOURCE_H_

#include <istream>
#include <optional>
#include <string>

#include "automation/wipe.h"

namespace qnagent::cli {

// The first line of `in` without its line end (LF, CR LF, or CRs before the
// end of the input). Returns nullopt when `in` ends before any character, so
// that an empty input is told apart from an empty line. The line may be a
// password: it grows without leaving copies behind, and the caller wipes it
// (WipeSecret) once done.
std::optional<std::string> ReadFirstLine(std::istream& in);

// Overwrites the whole buffer of `secret`, then empties it.
void WipeSecret(std::string& secret);
void WipeSecret(std::u16string& secret);

// Wipes the texts it watches when it goes, on every way out of a scope.
using automation::WipedOnExit;

// Whether standard input is a terminal.
bool StandardInputIsTerminal();

// Writes `prompt` to standard error and reads one line from the terminal on
// `in` (standard input) with echo switched off, restoring the terminal
// afterwards, also when a signal ends the program while it waits. Returns
// nullopt at the end of input.
std::optional<std::string> PromptWithoutEcho(const std::string& prompt, std::istream& in);

}  // namespace qnagent::cli

#endif  // QNAGENT_CLI_PASSWORD_SOURCE_H_
