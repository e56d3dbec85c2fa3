#ifndef QNAGENT_CLI_COMMAND_LINE_H_
#define QNAGENT_CLI_COMMAND_LINE_H_

#include <optional>
#include <string>
#include <vector>

namespace qnagent::cli {

enum class Command { kLogin, kPost, kAddUrl, kConfigList, kConfigGet, kConfigSet };

struct LoginArgs {
  // Absent means "the remembered user name".
  std::optional<std::string> user;
  std::string entity_id;
  bool password_stdin = false;
  bool json = false;
  bool remember = false;
};

struct PostArgs {
  std::string url;
  // NAME=VALUE arguments as typed, in their order.
  std::vector<std::string> fields;
};

struct AddUrlArgs {
  std::string url1;
  std::string url2;
};

struct ConfigArgs {
  std::string name;
  std::string value;
};

// One invocation of the program; every text is UTF-8 as typed.
struct CommandLine {
  std::optional<std::string> config_dir;
  std::optional<std::string> cacert;
  Command command = Command::kLogin;
  LoginArgs login;
  PostArgs post;
  AddUrlArgs add_url;
  ConfigArgs config;
};

struct ParsedCommandLine {
  enum class Action { kRun, kShowHelp, kShowVersion };
  Action action = Action::kRun;
  CommandLine command_line;
};

// Parses `argv` (argv[0] is the program). Raises UsageError with a one-line
// message for anything the synopsis does not allow.
ParsedCommandLine ParseCommandLine(int argc, const char* const* argv);

// The synopsis, shown after a usage error and at the top of the help.
const char* UsageText();
// The synopsis followed by what each command and option does.
std::string HelpText();
// "qnagent 1.00".
std::string VersionText();

}  // namespace qnagent::cli

#endif  // QNAGENT_CLI_COMMAND_LINE_H_
