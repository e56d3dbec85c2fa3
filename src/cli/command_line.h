#ifndef QNAGENT_CLI_COMMAND_LINE_H_
#define QNAGENT_CLI_COMMAND_LINE_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/platform_texts.h"

namespace qnagent::cli {

enum class Command {
  kLogin,
  kExec,
  kPost,
  kAddUrl,
  kConfigList,
  kConfigGet,
  kConfigSet,
  kConfigPath,
  kStatus,
  kLogout,
};

// How login prints its five fields.
enum class LoginOutput { kLines, kJson, kShellExports };

// The shell whose variables login --export sets.
enum class ExportShell { kPosix, kFish, kPowerShell, kCmd };

struct LoginArgs {
  // Absent means "the remembered user name".
  std::optional<std::string> user;
  std::string entity_id;
  bool password_stdin = false;
  LoginOutput output = LoginOutput::kLines;
  ExportShell shell = ExportShell::kPosix;
  bool remember = false;
};

// exec logs in as login does (USER given as --user), then runs `command`.
struct ExecArgs {
  LoginArgs login;
  // The program and its arguments, as typed.
  std::vector<std::string> command;
};

struct PostArgs {
  std::string url;
  // NAME=VALUE arguments as typed, in their order.
  std::vector<std::string> fields;
  // A reply with an HTTP status of 400 or above is an error (exit 3).
  bool fail = false;
};

struct AddUrlArgs {
  std::string url1;
  std::string url2;
};

struct StatusArgs {
  bool json = false;
};

struct LogoutArgs {
  // Forget the user name as well.
  bool all = false;
};

struct ConfigArgs {
  std::string name;
  std::string value;
  // config set stores the value without the program's own checks.
  bool force = false;
};

// One invocation of the program; every text is UTF-8 as typed.
struct CommandLine {
  std::optional<std::string> config_dir;
  std::optional<std::string> cacert;
  // Seconds, as typed; checked to be positive.
  std::optional<double> connect_timeout;
  std::optional<double> max_time;
  bool verbose = false;
  // No status line on the terminal while waiting.
  bool quiet = false;
  // Errors are written as one JSON object (login --json).
  bool json_errors = false;
  Command command = Command::kLogin;
  LoginArgs login;
  ExecArgs exec;
  PostArgs post;
  AddUrlArgs add_url;
  ConfigArgs config;
  StatusArgs status;
  LogoutArgs logout;
};

struct ParsedCommandLine {
  enum class Action { kRun, kShowHelp, kShowVersion };
  Action action = Action::kRun;
  // For kShowHelp: the command whose help is asked for, empty for all.
  std::string help_topic;
  CommandLine command_line;
};

// What the parser does with an option.
enum class OptionKind {
  kFlag,
  kValue,
  kHelp,
  kVersion,
  // Recognised but never offered, so that the message names the safe way
  // instead of repeating the password typed with it.
  kRefused,
};

// One option, as the parser takes it and the help shows it.
struct OptionInfo {
  // The commands it follows, ", " between them ("login, exec", "config
  // set"); empty for the global options, which may stand anywhere.
  const char* commands;
  // As the parser takes them: "-v,--verbose".
  const char* names;
  OptionKind kind;
  // Its value as the help names it ("DIR"); null for a flag.
  const char* value;
  PlatformText help;
};

// One command: its line in the program's help and its own help, above the
// list of its options.
struct CommandInfo {
  const char* name;
  const char* summary;
  const char* help;
};

// Every option in the order the help lists them, and every command.
std::span<const OptionInfo> Options();
std::span<const CommandInfo> Commands();

// Whether `option` follows `command` ("login", "config set"; "" for the
// global options).
bool Follows(const OptionInfo& option, std::string_view command);

// Parses `argv` (argv[0] is the program). Raises UsageError with a one-line
// message for anything the synopsis does not allow, naming the option or
// command at fault and the nearest known one. The message never repeats a
// value or a positional word of login, exec, post or "config set", nor an
// unknown option there that is not a near miss of a known one, as any of
// them may be a password.
ParsedCommandLine ParseCommandLine(int argc, const char* const* argv);

// Whether `argv` asks for errors as JSON, found without parsing it, so that
// a usage error of the same line can be written that way too.
bool WantsJsonErrors(int argc, const char* const* argv);

// For an empty `topic`, the synopsis followed by what each command and
// global option does; otherwise the help of that command, each of its
// options on one line. Null for an unknown topic. Written for
// `platform`, by default this one.
std::optional<std::string> HelpText(const std::string& topic, Platform platform = ThisPlatform());
// The package's version beside the component's: "qnagent 1.0.0 (component
// 1.00)".
std::string VersionText();

}  // namespace qnagent::cli

#endif  // QNAGENT_CLI_COMMAND_LINE_H_
