#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <map>

#include "cli/ca_trust.h"
#include "cli/platform_texts.h"
#include "cli/usage_error.h"

namespace qnagent::cli {
namespace {

constexpr char kUsage[] =
    "Usage: qnagent [GLOBAL OPTIONS] COMMAND [ARGS]\n"
    "  login [USER] [--password-stdin] [--json | --export [--shell SHELL]] [--remember]\n"
    "        [--entity-id ID]\n"
    "  post URL [NAME=VALUE ...]\n"
    "  addurl URL1 URL2\n"
    "  config list | get NAME | set NAME VALUE | path\n"
    "  status [--json]\n"
    "  logout [--all]\n"
    "  help [COMMAND]\n"
    "qnagent --help | --version\n";

constexpr char kGlobalDetails[] =
    "\n"
    "Global options (before or after the command):\n"
    "  --config-dir DIR         keep the settings in DIR/config.ini (DIR created, mode 0700)\n"
    "  --cacert FILE            trust only the CA certificates in FILE for HTTPS\n"
    "  --connect-timeout SECS   give up connecting after SECS seconds (default 15)\n"
    "  --max-time SECS          give up a post after SECS seconds in all (default 60)\n"
    "  -v, --verbose            trace each post and each login step on standard error\n"
    "  -h, --help               show this help; 'qnagent help COMMAND' shows a command's\n"
    "  --version                show the version\n"
    "\n"
    "Commands:\n"
    "  login    log a user in at the single sign-on server named by SSOUrl\n"
    "  post     post NAME=VALUE fields as a form to URL and print the response\n"
    "  addurl   join URL1 and URL2 with exactly one \"/\"\n"
    "  config   list, get or set the settings, or show the path of config.ini\n"
    "  status   show the settings in use and what protects the remembered password\n"
    "  logout   forget the remembered password (and with --all the user name)\n"
    "  help     show the help of a command\n"
    "\n"
    "Settings folder: --config-dir DIR, else $QNAGENT_CONFIG_DIR, else the program's own\n"
    "folder when it holds a config.ini, else $XDG_CONFIG_HOME/qnagent (~/.config/qnagent),\n"
    "created with mode 0700 on the first write.\n"
    "\n"
    "Exit status: 0 success, 1 the server refused the account, 2 usage error, 3 the server\n"
    "could not be reached or understood, 4 settings or cipher error, 130 interrupted.\n";

constexpr char kGlobalPointer[] = "\nGlobal options: see 'qnagent --help'.\n";

const std::map<std::string, std::string, std::less<>>& CommandHelp() {
  static const auto* help = new std::map<std::string, std::string, std::less<>>{
      {"login",
       "Usage: qnagent login [USER] [OPTIONS]\n"
       "Logs USER in at the single sign-on server named by the SSOUrl setting and prints\n"
       "SAMLResponse, ssoToken, checkTime, cipherCode and iv as NAME=VALUE lines. The\n"
       "password is the first line of standard input with --password-stdin; otherwise it\n"
       "is asked for on the terminal, and when standard input is not a terminal the\n"
       "remembered password is used (if rememberPwd is True). Without USER the remembered\n"
       "user name is used (if rememberUserName is True).\n"
       "\n"
       "Options:\n"
       "  --password-stdin   read the password from the first line of standard input\n"
       "  --json             print one JSON object; errors become one JSON object too\n"
       "  --export           print shell lines for eval: export QNAGENT_SSO_TOKEN='...'\n"
       "  --shell SHELL      write those lines for sh (the default), powershell or cmd\n"
       "  --remember         store the user name and password after a successful login\n"
       "  --entity-id ID     send ID as the entity id of the service provider\n"
       "  -h, --help         show this help\n"},
      {"post",
       "Usage: qnagent post URL [NAME=VALUE ...]\n"
       "Posts the fields in their order as a URL-encoded form to URL and prints the\n"
       "response text unchanged, whatever the HTTP status. Each field is split at its\n"
       "first \"=\"; words after \"--\" are fields even when they start with \"-\".\n"
       "\n"
       "Options:\n"
       "  -h, --help   show this help\n"},
      {"addurl",
       "Usage: qnagent addurl URL1 URL2\n"
       "Prints URL1 and URL2 joined with exactly one \"/\" between them.\n"
       "\n"
       "Options:\n"
       "  -h, --help   show this help\n"},
      {"config",
       "Usage: qnagent config list | get NAME | set NAME VALUE | path\n"
       "  list             print every setting as NAME=VALUE, lastPassword masked\n"
       "  get NAME         print one setting (names ignore letter case)\n"
       "  set NAME VALUE   store one setting; the password only as\n"
       "                   'config set lastPassword -', read from standard input\n"
       "  path             print the full path of the config.ini in use\n"
       "\n"
       "Options:\n"
       "  -h, --help   show this help\n"},
      {"status",
       "Usage: qnagent status [--json]\n"
       "Shows the settings file, SSOUrl, the remembered user name, whether a password is\n"
       "remembered and what protects it: Windows data protection, the keyring, a private\n"
       "key file, an administrator's cipher.key, or the public default key (unprotected:\n"
       "anyone with a copy of config.ini can read it). Never shows the password.\n"
       "\n"
       "Options:\n"
       "  --json       print one JSON object; errors become one JSON object too\n"
       "  -h, --help   show this help\n"},
      {"logout",
       "Usage: qnagent logout [--all]\n"
       "Forgets the remembered password: clears lastPassword, sets rememberPwd to False\n"
       "and removes its key from the keyring. Running it again does no harm.\n"
       "\n"
       "Options:\n"
       "  --all        forget the remembered user name as well\n"
       "  -h, --help   show this help\n"},
      {"help",
       "Usage: qnagent help [COMMAND]\n"
       "Shows the help of COMMAND, or of the program.\n"
       "\n"
       "Options:\n"
       "  -h, --help   show this help\n"},
  };
  return *help;
}

// Checks the count of a command's positional words; the words themselves
// are not repeated, as one of them may be a password typed by mistake.
void RequireWords(const std::vector<std::string>& words, size_t least, size_t most,
                  const std::string& command, const std::string& wanted) {
  if (words.size() < least || words.size() > most) {
    throw UsageError(command + " takes " + wanted + " (" + std::to_string(words.size()) +
                     " given)");
  }
}

// The words before the first "--".
std::vector<std::string_view> OptionWords(int argc, const char* const* argv) {
  std::vector<std::string_view> words;
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) words.emplace_back(argv[i]);
  return words;
}

// The command whose words the parser's messages must not repeat, or empty.
std::string SensitiveCommand(int argc, const char* const* argv) {
  bool config = false;
  for (std::string_view word : OptionWords(argc, argv)) {
    if (word == "login") return "login";
    if (word == "config") config = true;
    if (config && word == "set") return "config set";
  }
  return "";
}

// Adds the positional words of `command` to `words`, each exactly as typed.
// CLI11 reads a word such as "[a,b]" as a list of values for a list option
// (it would turn the user name "[admin]" into "admin"); an option that takes
// a fixed large count of values, all of them kept, is never given that
// reading and collects the same words.
void AddWords(CLI::App* command, const std::string& name, std::vector<std::string>& words) {
  constexpr int kMostWords = 1 << 20;
  command->add_option(name, words)
      ->expected(kMostWords)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

}  // namespace

const char* UsageText() { return kUsage; }

std::optional<std::string> HelpText(const std::string& topic) {
  if (topic.empty()) return ForThisPlatform(std::string(kUsage) + kGlobalDetails);
  const auto found = CommandHelp().find(topic);
  if (found == CommandHelp().end()) return std::nullopt;
  return ForThisPlatform(found->second + kGlobalPointer);
}

std::string VersionText() {
  // The component keeps the version QNAGENT.dll's resource gives it; the
  // package's moves with every release.
  return "qnagent " QNAGENT_PACKAGE_VERSION " (component 1.00)";
}

bool WantsJsonErrors(int argc, const char* const* argv) {
  for (std::string_view word : OptionWords(argc, argv)) {
    if (word == "--json") return true;
  }
  return false;
}

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv) {
  ParsedCommandLine parsed;
  CommandLine& line = parsed.command_line;

  // Everything after the first "--" is a positional word of the command,
  // whatever it looks like. The parser is given only what comes before.
  const int parsed_argc = static_cast<int>(OptionWords(argc, argv).size()) + 1;
  std::vector<std::string> after_separator;
  if (parsed_argc < argc) after_separator.assign(argv + parsed_argc + 1, argv + argc);

  CLI::App app("qnagent", "qnagent");
  // The same words mean the same on every system: "/idpSSO" is a value on
  // Windows too, never an option.
  app.allow_windows_style_options(false);
  app.set_help_flag("-h,--help");
  app.set_version_flag("--version", VersionText());
  app.require_subcommand(1);
  // Global options also work after the command name.
  app.fallthrough();
  std::string config_dir;
  std::string cacert;
  double connect_timeout = 0;
  double max_time = 0;
  CLI::Option* config_dir_option = app.add_option("--config-dir", config_dir);
  CLI::Option* cacert_option = app.add_option("--cacert", cacert);
  CLI::Option* connect_timeout_option =
      app.add_option("--connect-timeout", connect_timeout)->check(CLI::PositiveNumber);
  CLI::Option* max_time_option = app.add_option("--max-time", max_time)->check(CLI::PositiveNumber);
  app.add_flag("-v,--verbose", line.verbose);

  // Each command collects its positional words in one list and they are
  // counted below.
  std::vector<std::string> words;

  CLI::App* login = app.add_subcommand("login");
  AddWords(login, "USER", words);
  login->add_option("--entity-id", line.login.entity_id);
  login->add_flag("--password-stdin", line.login.password_stdin);
  bool json = false;
  bool shell_exports = false;
  login->add_flag("--json", json);
  login->add_flag("--export", shell_exports);
  const std::map<std::string, ExportShell> shells = {{"sh", ExportShell::kPosix},
                                                     {"powershell", ExportShell::kPowerShell},
                                                     {"cmd", ExportShell::kCmd}};
  line.login.shell = DefaultExportShell();
  CLI::Option* shell_option =
      login->add_option("--shell", line.login.shell)->transform(CLI::CheckedTransformer(shells));
  login->add_flag("--remember", line.login.remember);
  // Not offered, only recognised, so that the message names the safe way
  // instead of repeating the password that was typed.
  std::string typed_password;
  CLI::Option* password_option =
      login->add_option("--password,-p", typed_password)->group("")->expected(0, 1);

  CLI::App* post = app.add_subcommand("post");
  AddWords(post, "URL NAME=VALUE", words);
  CLI::App* add_url = app.add_subcommand("addurl");
  AddWords(add_url, "URL1 URL2", words);
  CLI::App* config = app.add_subcommand("config");
  config->require_subcommand(1);
  CLI::App* config_list = config->add_subcommand("list");
  AddWords(config_list, "NONE", words);
  CLI::App* config_get = config->add_subcommand("get");
  AddWords(config_get, "NAME", words);
  CLI::App* config_set = config->add_subcommand("set");
  AddWords(config_set, "NAME VALUE", words);
  CLI::App* config_path = config->add_subcommand("path");
  AddWords(config_path, "NONE", words);
  CLI::App* status = app.add_subcommand("status");
  AddWords(status, "NONE", words);
  bool status_json = false;
  status->add_flag("--json", status_json);
  CLI::App* logout = app.add_subcommand("logout");
  AddWords(logout, "NONE", words);
  logout->add_flag("--all", line.logout.all);
  CLI::App* help = app.add_subcommand("help");
  AddWords(help, "COMMAND", words);

  const std::vector<std::pair<CLI::App*, const char*>> topics = {
      {login, "login"},       {post, "post"},     {add_url, "addurl"}, {config, "config"},
      {config_set, "config"}, {status, "status"}, {logout, "logout"},  {help, "help"}};
  try {
    app.parse(parsed_argc, argv);
  } catch (const CLI::CallForHelp&) {
    parsed.action = ParsedCommandLine::Action::kShowHelp;
    for (const auto& [command, topic] : topics) {
      if (command->parsed()) parsed.help_topic = topic;
    }
    return parsed;
  } catch (const CLI::CallForVersion&) {
    parsed.action = ParsedCommandLine::Action::kShowVersion;
    return parsed;
  } catch (const CLI::ParseError& error) {
    const std::string sensitive = SensitiveCommand(parsed_argc, argv);
    if (!sensitive.empty()) {
      throw UsageError(sensitive +
                       ": an option or argument is not valid (not repeated here, as it may be "
                       "a password; see 'qnagent help " +
                       sensitive.substr(0, sensitive.find(' ')) + "')");
    }
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
      if (config->parsed()) throw UsageError("config needs list, get, set or path");
      if (app.get_subcommands().empty()) {
        throw UsageError(
            "a command is needed: login, post, addurl, config, status, logout or help");
      }
    }
    throw UsageError(error.what());
  }
  words.insert(words.end(), after_separator.begin(), after_separator.end());

  if (config_dir_option->count() > 0) line.config_dir = config_dir;
  if (cacert_option->count() > 0) {
    CheckCaFile(cacert);
    line.cacert = cacert;
  }
  if (connect_timeout_option->count() > 0) line.connect_timeout = connect_timeout;
  if (max_time_option->count() > 0) line.max_time = max_time;
  if (login->parsed()) {
    line.command = Command::kLogin;
    if (password_option->count() > 0) {
      throw UsageError(
          "login never takes the password from the command line: use --password-stdin");
    }
    if (json && shell_exports) throw UsageError("login takes --json or --export, not both");
    if (shell_option->count() > 0 && !shell_exports) {
      throw UsageError("login takes --shell only with --export");
    }
    line.login.output = json            ? LoginOutput::kJson
                        : shell_exports ? LoginOutput::kShellExports
                                        : LoginOutput::kLines;
    line.json_errors = json;
    RequireWords(words, 0, 1, "login",
                 "at most one USER; the password is never taken from the command line, give it "
                 "on standard input with --password-stdin");
    if (!words.empty()) line.login.user = words.front();
  } else if (post->parsed()) {
    line.command = Command::kPost;
    RequireWords(words, 1, SIZE_MAX, "post", "URL and then NAME=VALUE fields");
    line.post.url = words.front();
    line.post.fields.assign(words.begin() + 1, words.end());
  } else if (add_url->parsed()) {
    line.command = Command::kAddUrl;
    RequireWords(words, 2, 2, "addurl", "URL1 and URL2");
    line.add_url = {words[0], words[1]};
  } else if (config_list->parsed()) {
    line.command = Command::kConfigList;
    RequireWords(words, 0, 0, "config list", "no arguments");
  } else if (config_get->parsed()) {
    line.command = Command::kConfigGet;
    RequireWords(words, 1, 1, "config get", "one NAME");
    line.config.name = words[0];
  } else if (config_set->parsed()) {
    line.command = Command::kConfigSet;
    RequireWords(words, 2, 2, "config set", "NAME and VALUE");
    line.config = {words[0], words[1]};
  } else if (config_path->parsed()) {
    line.command = Command::kConfigPath;
    RequireWords(words, 0, 0, "config path", "no arguments");
  } else if (status->parsed()) {
    line.command = Command::kStatus;
    RequireWords(words, 0, 0, "status", "no arguments");
    line.status.json = status_json;
    line.json_errors = status_json;
  } else if (logout->parsed()) {
    line.command = Command::kLogout;
    RequireWords(words, 0, 0, "logout", "no arguments");
  } else if (help->parsed()) {
    RequireWords(words, 0, 1, "help", "at most one COMMAND");
    parsed.action = ParsedCommandLine::Action::kShowHelp;
    parsed.help_topic = words.empty() ? "" : words[0];
    if (!HelpText(parsed.help_topic)) {
      throw UsageError("help: no command \"" + parsed.help_topic + "\"");
    }
  } else {
    throw UsageError("a command is needed: login, post, addurl, config, status, logout or help");
  }
  return parsed;
}

}  // namespace qnagent::cli
