#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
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
    "  exec [--user USER] [--password-stdin] [--remember] [--entity-id ID]\n"
    "       [--] CMD [ARGS ...]\n"
    "  post [--fail] URL [NAME=VALUE ...]\n"
    "  addurl URL1 URL2\n"
    "  config list | get NAME | set [--force] NAME VALUE | path\n"
    "  status [--json]\n"
    "  logout [--all]\n"
    "  help [COMMAND]\n"
    "qnagent --help | --version\n";

constexpr PlatformText kSettingsFolder = {
    "Settings folder: --config-dir DIR, else $QNAGENT_CONFIG_DIR, else the program's own\n"
    "folder when it holds a config.ini, else $XDG_CONFIG_HOME/qnagent (~/.config/qnagent),\n"
    "created with mode 0700 on the first write.\n",
    "Settings folder: --config-dir DIR, else %QNAGENT_CONFIG_DIR%, else the program's own\n"
    "folder when it holds a config.ini, else %APPDATA%\\qnagent, created on the first write\n"
    "with access for you, SYSTEM and Administrators only.\n"};

constexpr char kExitStatus[] =
    "Exit status: 0 success, 1 the server refused the account, 2 usage error, 3 the server\n"
    "could not be reached or understood (post --fail: it answered 400 or above), 4 settings\n"
    "or cipher error, 130 interrupted; exec exits with its command's status.\n";

// Added to the help of single commands only; the full help already lists the global options.
constexpr char kGlobalPointer[] = "\nGlobal options: see 'qnagent --help'.\n";

// The parser, the help and the tests of the completions and the manual
// page all read these two tables. Laid out by hand, one option a row.
// clang-format off
constexpr OptionInfo kOptions[] = {
    {"", "--config-dir", OptionKind::kValue, "DIR",
     {"keep the settings in DIR/config.ini (DIR created, mode 0700)",
      "keep the settings in DIR\\config.ini (DIR created, private to you)"}},
    {"", "--cacert", OptionKind::kValue, "FILE",
     {"trust only the CA certificates in FILE for HTTPS",
      "trust the CA certificates in FILE too, beside the Windows store"}},
    {"", "--connect-timeout", OptionKind::kValue, "SECS",
     {"give up connecting after SECS seconds (default 15)"}},
    {"", "--max-time", OptionKind::kValue, "SECS",
     {"give up a post after SECS seconds in all (default 60)"}},
    {"", "-v,--verbose", OptionKind::kFlag, nullptr,
     {"trace each post and each login step on standard error"}},
    {"", "-q,--quiet", OptionKind::kFlag, nullptr,
     {"no status line on the terminal while signing in"}},
    {"", "-h,--help", OptionKind::kHelp, nullptr,
     {"show this help; 'qnagent help COMMAND' shows a command's"}},
    {"", "--version", OptionKind::kVersion, nullptr, {"show the version"}},
    {"exec", "--user", OptionKind::kValue, "USER",
     {"log USER in (else the remembered user name)"}},
    {"login, exec", "--password-stdin", OptionKind::kFlag, nullptr,
     {"read the password from the first line of standard input"}},
    {"login, exec", "--password,-p", OptionKind::kRefused, nullptr, {}},
    {"login", "--json", OptionKind::kFlag, nullptr,
     {"print one JSON object; errors become one JSON object too"}},
    {"login", "--export", OptionKind::kFlag, nullptr,
     {"print shell lines for eval: export QNAGENT_SSO_TOKEN='...'"}},
    {"login", "--shell", OptionKind::kValue, "SHELL",
     {"write those lines for sh (the default), fish, powershell or cmd",
      "write those lines for powershell (the default), cmd, sh or fish"}},
    {"login, exec", "--remember", OptionKind::kFlag, nullptr,
     {"store the user name and password after a successful login"}},
    {"login, exec", "--entity-id", OptionKind::kValue, "ID",
     {"send ID as the entity id of the service provider"}},
    {"post", "--fail", OptionKind::kFlag, nullptr,
     {"print nothing and exit with 3 when the HTTP status is 400 or above"}},
    {"config set", "--force", OptionKind::kFlag, nullptr,
     {"(set) store VALUE as given, without the checks above"}},
    {"status", "--json", OptionKind::kFlag, nullptr,
     {"print one JSON object; errors become one JSON object too"}},
    {"logout", "--all", OptionKind::kFlag, nullptr,
     {"forget the remembered user name as well"}},
};
// clang-format on

constexpr CommandInfo kCommands[] = {
    {"login", "log a user in at the single sign-on server named by SSOUrl",
     "Usage: qnagent login [USER] [OPTIONS]\n"
     "Logs USER in at the single sign-on server named by the SSOUrl setting and prints\n"
     "SAMLResponse, ssoToken, checkTime, cipherCode and iv as NAME=VALUE lines. The\n"
     "password is the first line of standard input with --password-stdin; otherwise it\n"
     "is asked for on the terminal, and when standard input is not a terminal the\n"
     "remembered password is used (if rememberPwd is True). Without USER the remembered\n"
     "user name is used (if rememberUserName is True).\n"},
    {"exec", "log in, then run CMD with the five values in its environment",
     "Usage: qnagent exec [OPTIONS] [--] CMD [ARGS ...]\n"
     "Logs in as login does, then runs CMD with ARGS, with QNAGENT_SAML_RESPONSE,\n"
     "QNAGENT_SSO_TOKEN, QNAGENT_CHECK_TIME, QNAGENT_CIPHER_CODE and QNAGENT_IV added to\n"
     "its environment only, and exits with its status (128+N when signal N ended it).\n"
     "The first word that is not an option, or the word after \"--\", is CMD.\n"},
    {"post", "post NAME=VALUE fields as a form to URL and print the response",
     "Usage: qnagent post [--fail] URL [NAME=VALUE ...]\n"
     "Posts the fields in their order as a URL-encoded form to URL and prints the\n"
     "response text unchanged, whatever the HTTP status, ending it with a line break on\n"
     "a terminal. Each field is split at its first \"=\"; words after \"--\" are fields\n"
     "even when they start with \"-\".\n"},
    {"addurl", "join URL1 and URL2 with exactly one \"/\"",
     "Usage: qnagent addurl URL1 URL2\n"
     "Prints URL1 and URL2 joined with exactly one \"/\" between them.\n"},
    {"config", "list, get or set the settings, or show the path of config.ini",
     "Usage: qnagent config list | get NAME | set [--force] NAME VALUE | path\n"
     "  list             print every setting as NAME=VALUE, lastPassword masked\n"
     "  get NAME         print one setting (names ignore letter case)\n"
     "  set NAME VALUE   store one setting; the password only as\n"
     "                   'config set lastPassword -', read from standard input;\n"
     "                   True or False for a boolean, an http or https URL with a\n"
     "                   host for a URL setting\n"
     "  path             print the full path of the config.ini in use\n"
     "The program's own setting cacert (config set cacert FILE) names a CA file used\n"
     "as --cacert is when --cacert is not given.\n"},
    {"status", "show the settings in use and what protects the remembered password",
     "Usage: qnagent status [--json]\n"
     "Shows the settings file, SSOUrl, the remembered user name, whether a password is\n"
     "remembered and what protects it: Windows data protection, the keyring, a private\n"
     "key file, an administrator's cipher.key, or the public default key (unprotected:\n"
     "anyone with a copy of config.ini can read it). Never shows the password.\n"},
    {"logout", "forget the remembered password (and with --all the user name)",
     "Usage: qnagent logout [--all]\n"
     "Forgets the remembered password: clears lastPassword, sets rememberPwd to False\n"
     "and removes its key from the keyring. Running it again does no harm.\n"},
    {"help", "show the help of a command",
     "Usage: qnagent help [COMMAND]\n"
     "Shows the help of COMMAND, or of the program.\n"},
};

// Every command's own help ends with this line.
constexpr OptionInfo kCommandHelp = {
    "", "-h,--help", OptionKind::kHelp, nullptr, {"show this help"}};

// "-v, --verbose", "--config-dir DIR": the option as its help line shows it.
std::string Shown(const OptionInfo& option) {
  std::string shown;
  for (const char* c = option.names; *c != '\0'; ++c) {
    shown += *c;
    if (*c == ',') shown += ' ';
  }
  if (option.value != nullptr) shown += std::string(" ") + option.value;
  return shown;
}

// One line per option, the texts lined up three blanks after the longest.
std::string OptionLines(const std::vector<const OptionInfo*>& options, Platform platform) {
  size_t width = 0;
  for (const OptionInfo* option : options) width = std::max(width, Shown(*option).size());
  std::string lines;
  for (const OptionInfo* option : options) {
    const std::string shown = Shown(*option);
    lines += "  " + shown + std::string(width + 3 - shown.size(), ' ') + option->help.On(platform) +
             "\n";
  }
  return lines;
}

// The commands `option` follows ("" for a global one).
std::vector<std::string_view> CommandsOf(const OptionInfo& option) {
  std::vector<std::string_view> commands;
  std::string_view rest = option.commands;
  for (size_t end = rest.find(", "); end != std::string_view::npos; end = rest.find(", ")) {
    commands.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 2);
  }
  commands.push_back(rest);
  return commands;
}

// The options of the commands whose first word is `topic`, as their help
// lists them.
std::vector<const OptionInfo*> TopicOptions(std::string_view topic) {
  std::vector<const OptionInfo*> options;
  for (const OptionInfo& option : kOptions) {
    if (option.kind == OptionKind::kRefused) continue;
    for (const std::string_view command : CommandsOf(option)) {
      if (command.substr(0, command.find(' ')) == topic) {
        options.push_back(&option);
        break;
      }
    }
  }
  return options;
}

std::string ProgramHelp(Platform platform) {
  std::string help = std::string(kUsage) + "\nGlobal options (before or after the command):\n" +
                     OptionLines(TopicOptions(""), platform) + "\nCommands:\n";
  size_t width = 0;
  for (const CommandInfo& command : kCommands) {
    width = std::max(width, std::string_view(command.name).size());
  }
  for (const CommandInfo& command : kCommands) {
    help += "  " + std::string(command.name) +
            std::string(width + 3 - std::string_view(command.name).size(), ' ') + command.summary +
            "\n";
  }
  return help + "\n" + kSettingsFolder.On(platform) + "\n" + kExitStatus;
}

// Checks the count of a command's positional words; the words themselves
// are not repeated, as one of them may be a password typed by mistake.
void RequireWords(const std::vector<std::string>& words, size_t least, size_t most,
                  const std::string& command, const std::string& wanted) {
  // Both bounds are inclusive. One word after addurl, for example, gives "addurl takes URL1 and
  // URL2 (1 given)".
  if (words.size() < least || words.size() > most) {
    throw UsageError(command + " takes " + wanted + " (" + std::to_string(words.size()) +
                     " given)");
  }
}

// The words before the first "--".
std::vector<std::string_view> OptionWords(int argc, const char* const* argv) {
  std::vector<std::string_view> words;
  // Starts at 1 to skip the program name. Only an exact "--" ends the scan, so "--json" is kept as
  // a word.
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) words.emplace_back(argv[i]);
  return words;
}

// The command whose words the parser's messages must not repeat, or empty:
// a login's, an exec's and a post's words and "config set"'s value may each
// carry a password.
std::string SensitiveCommand(int argc, const char* const* argv) {
  bool config = false;
  for (std::string_view word : OptionWords(argc, argv)) {
    if (word == "login" || word == "exec" || word == "post") return std::string(word);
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

// The number of single-character edits that turn `a` into `b`.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The name in `known` nearest to `typed`, when it is near enough to be a
// slip of the keyboard (at most two edits, fewer for short names).
std::optional<std::string> Nearest(std::string_view typed, const std::vector<std::string>& known) {
  const auto bare = [](std::string_view name) {
    while (name.starts_with('-')) name.remove_prefix(1);
    return name;
  };
  std::optional<std::string> nearest;
  size_t best = std::min<size_t>(2, (bare(typed).size() + 2) / 3) + 1;
  for (const std::string& name : known) {
    const size_t distance = EditDistance(bare(typed), bare(name));
    if (distance < best) {
      best = distance;
      nearest = name;
    }
  }
  return nearest;
}

std::string JoinedNames(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
  return joined;
}

// "login", "config set": the command as typed, for messages; empty for the
// program itself.
std::string PathOf(const CLI::App* command) {
  std::string path;
  for (; command != nullptr && command->get_parent() != nullptr; command = command->get_parent()) {
    path = command->get_name() + (path.empty() ? "" : " ") + path;
  }
  return path;
}

std::vector<std::string> CommandNames(CLI::App* command) {
  std::vector<std::string> names;
  for (const CLI::App* sub : command->get_subcommands([](CLI::App*) { return true; })) {
    names.push_back(sub->get_name());
  }
  return names;
}

// The options that may follow `command`: its own and, as global options
// fall through, those of the commands above it. Hidden ones are left out.
std::vector<std::string> OptionNames(const CLI::App* command) {
  std::vector<std::string> names;
  for (; command != nullptr; command = command->get_parent()) {
    for (const CLI::Option* option : command->get_options()) {
      if (option->get_group().empty() || !option->nonpositional()) continue;
      for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
      for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    }
  }
  return names;
}

// The option `name` ("--cacert", "-v") may stand for after `command`, and
// the command that owns it.
std::pair<const CLI::Option*, const CLI::App*> FindOption(const CLI::App* command,
                                                          const std::string& name) {
  for (; command != nullptr; command = command->get_parent()) {
    const CLI::Option* option = command->get_option_no_throw(name);
    if (option != nullptr && option->nonpositional()) return {option, command};
  }
  return {nullptr, nullptr};
}

// How the words of a command line divide, read the way the parser reads
// them, and the first mistake in them.
struct WordScan {
  // The words the parser is given: argv[0] to argv[parser_argc - 1].
  int parser_argc = 0;
  // The words after "--", or exec's command line, as typed.
  std::vector<std::string> rest;
  std::optional<std::string> mistake;
};

// Reads `argv` along the commands and options of `program`. Words of a
// command in `sensitive` are never repeated (see ParseCommandLine), nor
// values; `runs_command` is the command whose first word that is not an
// option starts the command line it runs.
WordScan ScanWords(CLI::App& program, int argc, const char* const* argv, bool sensitive,
                   const CLI::App* runs_command) {
  WordScan scan;
  CLI::App* command = &program;
  const auto blame = [&](const CLI::App* level, const std::string& what) {
    const std::string path = PathOf(level);
    if (path.empty()) return what;
    const std::string help = "qnagent help " + path.substr(0, path.find(' '));
    // After a question the pointer is a sentence of its own.
    if (what.ends_with('?')) return path + ": " + what + " See '" + help + "'.";
    return path + ": " + what + "; see '" + help + "'";
  };
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--") break;
    // "-1" is a word, as the parser takes it, unless an option is named so.
    const bool number =
        word.size() > 1 && (std::isdigit(static_cast<unsigned char>(word[1])) || word[1] == '.');
    if (word.size() > 1 && word.starts_with('-') &&
        !(number && FindOption(command, std::string(word.substr(0, 2))).first == nullptr)) {
      const bool long_form = word.starts_with("--");
      const size_t equals = word.find('=');
      const std::string name(long_form ? word.substr(0, equals) : word.substr(0, 2));
      const bool attached = long_form ? equals != std::string_view::npos : word.size() > 2;
      const auto [option, owner] = FindOption(command, name);
      if (option == nullptr) {
        const std::optional<std::string> near = Nearest(name, OptionNames(command));
        if (near && long_form) {
          scan.mistake = blame(command, "unknown option " + name + "; did you mean " + *near + "?");
        } else if (!sensitive) {
          scan.mistake = blame(command, "unknown option " + name);
        } else {
          scan.mistake =
              blame(command, "an unknown option, not repeated here as it may be a password");
        }
        break;
      }
      const bool takes_value = option->get_type_size_max() > 0 && option->get_expected_max() > 0;
      if (!takes_value) {
        // "-vq" is two flags; "--verbose=yes" is a mistake.
        if (attached && long_form) {
          scan.mistake = blame(owner, name + " takes no value");
          break;
        }
        continue;
      }
      if (attached) continue;
      const bool value_optional = option->get_expected_min() == 0;
      if (i + 1 < argc && !(value_optional && argv[i + 1][0] == '-')) {
        ++i;
      } else if (!value_optional) {
        scan.mistake = blame(owner, name + " needs a value");
        break;
      }
      continue;
    }
    if (command == runs_command) break;
    const std::vector<std::string> commands = CommandNames(command);
    if (commands.empty()) continue;
    CLI::App* named = nullptr;
    for (CLI::App* sub : command->get_subcommands([](CLI::App*) { return true; })) {
      if (sub->get_name() == word) named = sub;
    }
    if (named != nullptr) {
      command = named;
      continue;
    }
    const std::string typed(word);
    const std::optional<std::string> near = Nearest(typed, commands);
    scan.mistake =
        (PathOf(command).empty() ? "" : PathOf(command) + ": ") + "unknown command \"" + typed +
        "\"" +
        (near ? "; did you mean " + *near + "?" : "; the commands are " + JoinedNames(commands));
    break;
  }
  scan.parser_argc = i;
  if (i < argc) {
    const bool separator = std::strcmp(argv[i], "--") == 0;
    scan.rest.assign(argv + i + (separator ? 1 : 0), argv + argc);
  }
  if (!scan.mistake && command != runs_command && !CommandNames(command).empty()) {
    scan.mistake = command == &program
                       ? "a command is needed: " + JoinedNames(CommandNames(command))
                       : PathOf(command) + " needs one of " + JoinedNames(CommandNames(command));
  }
  // Help and version are answered whatever else the line holds.
  for (int j = 1; j < scan.parser_argc; ++j) {
    const std::string_view word = argv[j];
    if (word == "-h" || word == "--help" || word == "--version") scan.mistake.reset();
  }
  return scan;
}

// The long name of `option`, the first of its names that starts with "--".
std::string LongName(const OptionInfo& option) {
  const std::string_view names = option.names;
  const size_t start = names.find("--");
  return std::string(names.substr(start, names.find(',', start) - start));
}

// The seconds given to `option`: a positive number.
double Seconds(const std::string& option, const std::string& typed) {
  errno = 0;
  char* end = nullptr;
  const double seconds = std::strtod(typed.c_str(), &end);
  if (typed.empty() || *end != '\0' || errno == ERANGE || !(seconds > 0) || std::isinf(seconds)) {
    throw UsageError(option + ": \"" + typed + "\" is not a positive number of seconds");
  }
  return seconds;
}

}  // namespace

std::span<const OptionInfo> Options() { return kOptions; }
std::span<const CommandInfo> Commands() { return kCommands; }

bool Follows(const OptionInfo& option, std::string_view command) {
  const std::vector<std::string_view> commands = CommandsOf(option);
  return std::find(commands.begin(), commands.end(), command) != commands.end();
}

std::optional<std::string> HelpText(const std::string& topic, Platform platform) {
  if (topic.empty()) return ProgramHelp(platform);
  for (const CommandInfo& command : kCommands) {
    if (command.name != topic) continue;
    std::vector<const OptionInfo*> options = TopicOptions(topic);
    options.push_back(&kCommandHelp);
    return std::string(command.help) + "\nOptions:\n" + OptionLines(options, platform) +
           kGlobalPointer;
  }
  return std::nullopt;
}

std::string VersionText() {
  // The component keeps the version QNAGENT.dll's resource gives it; the
  // package's moves with every release.
  return "qnagent " QNAGENT_PACKAGE_VERSION " (component 1.00)";
}

bool WantsJsonErrors(int argc, const char* const* argv) {
  bool login = false;
  for (std::string_view word : OptionWords(argc, argv)) {
    // After exec comes its command, with options of its own; after login,
    // "exec" may be a user's name.
    login = login || word == "login";
    if (word == "exec" && !login) return false;
    if (word == "--json") return true;
  }
  return false;
}

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv) {
  ParsedCommandLine parsed;
  CommandLine& line = parsed.command_line;

  CLI::App app("qnagent", "qnagent");
  // The same words mean the same on every system: "/idpSSO" is a value on
  // Windows too, never an option.
  app.allow_windows_style_options(false);
  app.require_subcommand(1);
  // Global options also work after the command name.
  app.fallthrough();

  // What each option of the table received, by the command it followed
  // and its long name. Values are taken as typed and checked below, so that
  // a message can say what is wrong with which.
  struct Received {
    bool flag = false;
    std::string value;
    CLI::Option* option = nullptr;
  };
  std::map<std::pair<std::string, std::string>, Received> received;
  std::vector<std::pair<std::string, const Received*>> refused;
  const auto add_option = [&](CLI::App* command, const std::string& path, const OptionInfo& info) {
    Received& slot = received[{path, LongName(info)}];
    switch (info.kind) {
      case OptionKind::kFlag:
        slot.option = command->add_flag(info.names, slot.flag);
        break;
      case OptionKind::kValue:
        slot.option = command->add_option(info.names, slot.value);
        break;
      case OptionKind::kRefused:
        slot.option = command->add_option(info.names, slot.value)->group("")->expected(0, 1);
        refused.emplace_back(path, &slot);
        break;
      case OptionKind::kHelp:
        command->set_help_flag(info.names);
        break;
      case OptionKind::kVersion:
        command->set_version_flag(info.names, VersionText());
        break;
    }
  };
  // Before the commands are made: each takes the help flag from here. Help
  // and version first, as the parser then lists them.
  for (const bool first : {true, false}) {
    for (const OptionInfo& info : kOptions) {
      const bool help_or_version =
          info.kind == OptionKind::kHelp || info.kind == OptionKind::kVersion;
      if (Follows(info, "") && help_or_version == first) add_option(&app, "", info);
    }
  }

  // Each command collects its positional words in one list and they are
  // counted below.
  std::vector<std::string> words;
  CLI::App* login = app.add_subcommand("login");
  AddWords(login, "USER", words);
  CLI::App* exec = app.add_subcommand("exec");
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
  CLI::App* logout = app.add_subcommand("logout");
  AddWords(logout, "NONE", words);
  CLI::App* help = app.add_subcommand("help");
  AddWords(help, "COMMAND", words);

  for (const OptionInfo& info : kOptions) {
    for (const std::string_view command : CommandsOf(info)) {
      if (command.empty()) continue;
      CLI::App* owner = &app;
      size_t start = 0;
      // "config set": the command, then its subcommand.
      while (start <= command.size()) {
        const size_t end = std::min(command.find(' ', start), command.size());
        owner = owner->get_subcommand(std::string(command.substr(start, end - start)));
        start = end + 1;
      }
      add_option(owner, std::string(command), info);
    }
  }
  const auto given = [&](const std::string& command, const std::string& name) {
    const Received& slot = received.at({command, name});
    return slot.option->count() > 0 ? &slot : nullptr;
  };
  const auto flag = [&](const std::string& command, const std::string& name) {
    return received.at({command, name}).flag;
  };

  // Everything after the first "--", and exec's command line, are words of
  // the command, whatever they look like; the parser is given only what
  // comes before, once it is known to hold no mistake.
  const std::string sensitive = SensitiveCommand(argc, argv);
  WordScan scan = ScanWords(app, argc, argv, !sensitive.empty(), exec);
  if (scan.mistake) throw UsageError(*scan.mistake);

  const std::vector<std::pair<CLI::App*, const char*>> topics = {
      {login, "login"},    {exec, "exec"},     {post, "post"},
      {add_url, "addurl"}, {config, "config"}, {config_set, "config"},
      {status, "status"},  {logout, "logout"}, {help, "help"}};
  try {
    app.parse(scan.parser_argc, argv);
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
    // The scan above finds every mistake the parser knows of; this is the
    // safe answer should one slip past it.
    if (!sensitive.empty()) {
      throw UsageError(sensitive +
                       ": an option or argument is not valid (not repeated here, as it may be "
                       "a password; see 'qnagent help " +
                       sensitive.substr(0, sensitive.find(' ')) + "')");
    }
    throw UsageError(error.what());
  }
  words.insert(words.end(), scan.rest.begin(), scan.rest.end());

  if (const Received* config_dir = given("", "--config-dir")) line.config_dir = config_dir->value;
  if (const Received* cacert = given("", "--cacert")) {
    CheckCaFile(cacert->value);
    line.cacert = cacert->value;
  }
  if (const Received* connect_timeout = given("", "--connect-timeout")) {
    line.connect_timeout = Seconds("--connect-timeout", connect_timeout->value);
  }
  if (const Received* max_time = given("", "--max-time")) {
    line.max_time = Seconds("--max-time", max_time->value);
  }
  line.verbose = flag("", "--verbose");
  line.quiet = flag("", "--quiet");
  for (const auto& [command, password] : refused) {
    if (password->option->count() > 0) {
      throw UsageError(command +
                       " never takes the password from the command line: use --password-stdin");
    }
  }
  // login and exec log in alike.
  for (const auto& [command, args] :
       {std::pair<std::string, LoginArgs*>{"login", &line.login}, {"exec", &line.exec.login}}) {
    args->entity_id = received.at({command, "--entity-id"}).value;
    args->password_stdin = flag(command, "--password-stdin");
    args->remember = flag(command, "--remember");
  }
  line.post.fail = flag("post", "--fail");
  line.config.force = flag("config set", "--force");
  line.logout.all = flag("logout", "--all");
  if (login->parsed()) {
    const bool json = flag("login", "--json");
    const bool shell_exports = flag("login", "--export");
    const Received* shell = given("login", "--shell");
    line.command = Command::kLogin;
    if (json && shell_exports) throw UsageError("login takes --json or --export, not both");
    if (shell != nullptr && !shell_exports) {
      throw UsageError("login takes --shell only with --export");
    }
    const std::map<std::string, ExportShell> shells = {{"sh", ExportShell::kPosix},
                                                       {"fish", ExportShell::kFish},
                                                       {"powershell", ExportShell::kPowerShell},
                                                       {"cmd", ExportShell::kCmd}};
    // The shell a Windows user meets first.
    line.login.shell =
        ThisPlatform() == Platform::kWindows ? ExportShell::kPowerShell : ExportShell::kPosix;
    if (shell != nullptr) {
      const auto found = shells.find(shell->value);
      if (found == shells.end()) {
        throw UsageError("login: --shell: \"" + shell->value +
                         "\" is not sh, fish, powershell or cmd");
      }
      line.login.shell = found->second;
    }
    line.login.output = json            ? LoginOutput::kJson
                        : shell_exports ? LoginOutput::kShellExports
                                        : LoginOutput::kLines;
    line.json_errors = json;
    RequireWords(words, 0, 1, "login",
                 "at most one USER; the password is never taken from the command line, give it "
                 "on standard input with --password-stdin");
    if (!words.empty()) line.login.user = words.front();
  } else if (exec->parsed()) {
    line.command = Command::kExec;
    if (const Received* user = given("exec", "--user")) line.exec.login.user = user->value;
    line.exec.command = std::move(scan.rest);
    if (line.exec.command.empty()) throw UsageError("exec needs CMD, the command to run");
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
    line.config.name = words[0];
    line.config.value = words[1];
  } else if (config_path->parsed()) {
    line.command = Command::kConfigPath;
    RequireWords(words, 0, 0, "config path", "no arguments");
  } else if (status->parsed()) {
    line.command = Command::kStatus;
    RequireWords(words, 0, 0, "status", "no arguments");
    line.status.json = flag("status", "--json");
    line.json_errors = line.status.json;
  } else if (logout->parsed()) {
    line.command = Command::kLogout;
    RequireWords(words, 0, 0, "logout", "no arguments");
  } else if (help->parsed()) {
    RequireWords(words, 0, 1, "help", "at most one COMMAND");
    parsed.action = ParsedCommandLine::Action::kShowHelp;
    parsed.help_topic = words.empty() ? "" : words[0];
    if (!HelpText(parsed.help_topic)) {
      const std::optional<std::string> near = Nearest(parsed.help_topic, CommandNames(&app));
      throw UsageError("help: no command \"" + parsed.help_topic + "\"" +
                       (near ? "; did you mean " + *near + "?" : ""));
    }
  } else {
    throw UsageError("a command is needed: " + JoinedNames(CommandNames(&app)));
  }
  return parsed;
}

}  // namespace qnagent::cli
