#ifndef QNAGENT_CLI_SESSION_H_
#define QNAGENT_CLI_SESSION_H_

#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/settings_folder.h"
#include "cli/status_line.h"

namespace qnagent::cli {

// What a command talks to: the standard streams, the terminal, the
// settings folder, and the secrets it has seen, wiped when the run ends.
struct Session {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  std::function<bool()> input_is_terminal;
  std::function<bool()> output_is_terminal;
  std::function<bool()> error_is_terminal;
  // Asks for a line on the terminal without echo; nullopt at end of input.
  std::function<std::optional<std::string>(const std::string& prompt)> prompt_without_echo;
  std::vector<std::string> secrets;
  // Chosen before a command that reads or writes settings runs.
  std::optional<SettingsFolder> settings_folder;
  // The status line on the terminal while the program waits; set up by Run.
  StatusLine* status = nullptr;
  // The status the program ends with when the command succeeds: exec sets
  // its command's.
  int exit_status = 0;
  // Added to the report when the server refuses the account, once a
  // command knows what the user can do about it.
  std::string account_refusal_hint;
};

// Makes the settings folder, when it is made on the first write, before a
// command writes a setting.
inline void PrepareSettingsWrite(const Session& session) {
  if (session.settings_folder && session.settings_folder->made_on_write) {
    MakePrivateFolder(session.settings_folder->path);
  }
}

}  // namespace qnagent::cli

#endif  // QNAGENT_CLI_SESSION_H_
