#include "cli/command_line.h"

#include <CLI/CLI.hpp>

#include "cli/usage_error.h"

namespace qnagent::cli {
namespace {

constexpr char kUsage[] =
    "Usage: qnagent [--config-dir DIR] [--cacert FILE] COMMAND [ARGS]\n"
    "  login [USER] [--entity-id ID] [--password-stdin] [--json] [--remember]\n"
    "  post URL [NAME=VALUE ...]\n"
    "  addurl URL1 URL2\n"
    "  config list\n"
    "  config get NAME\n"
    "  config set NAME VALUE\n"
    "qnagent --help | --version\n";

constexpr char kDetails[] =
    "\n"
    "Options:\n"
    "  --config-dir DIR   use DIR/config.ini (default: the folder of this program)\n"
    "  --cacert FILE      trust the CA certificates in FILE for HTTPS (as SSL_CERT_FILE)\n"
    "\n"
    "Commands:\n"
    "  login    log USER in at the single sign-on server named by SSOUrl and print\n"
    "           SAMLResponse, ssoToken, checkTime, cipherCode and iv as NAME=VALUE lines\n"
    "           (--json: one JSON object). The password is read from the first line of\n"
    "           standard input (--password-stdin), else asked for on the terminal, else\n"
    "           taken from the remembered one. Without USER the remembered user name is\n"
    "           used. --remember stores the user name and password after a success.\n"
    "  post     post the fields as a URL-encoded form to URL and print the response\n"
    "  addurl   join URL1 and URL2 with exactly one \"/\"\n"
    "  config   list, get or set the settings in config.ini (names ignore letter case;\n"
    "           \"config set lastPassword -\" reads the password from standard input)\n"
    "\n"
    "Exit status: 0 success, 1 error raised by the component, 2 usage error.\n";

// Checks the count of a command's positional words; the words themselves
// are not repeated, as one of them may be a password typed by mistake.
void RequireWords(const std::vector<std::string>& words, size_t least, size_t most,
                  const std::string& command, const std::string& wanted) {
  if (words.size() < least || words.size() > most) {
    throw UsageError(command + " takes " + wanted + " (" + std::to_string(words.size()) +
                     " given)");
  }
}

}  // namespace

const char* UsageText() { return kUsage; }

std::string HelpText() { return std::string(kUsage) + kDetails; }

std::string VersionText() {
  const int minor = QNAGENT_VERSION_MINOR;
  return "qnagent " + std::to_string(QNAGENT_VERSION_MAJOR) + (minor < 10 ? ".0" : ".") +
         std::to_string(minor);
}

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv) {
  ParsedCommandLine parsed;
  CommandLine& line = parsed.command_line;

  // Everything after the first "--" is a positional word of the command,
  // whatever it looks like. The parser is given only what comes before.
  int parsed_argc = argc;
  std::vector<std::string> after_separator;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--") {
      parsed_argc = i;
      after_separator.assign(argv + i + 1, argv + argc);
      break;
    }
  }

  CLI::App app("qnagent", "qnagent");
  app.set_version_flag("--version", VersionText());
  app.require_subcommand(1);
  // Global options also work after the command name.
  app.fallthrough();
  std::string config_dir;
  std::string cacert;
  CLI::Option* config_dir_option =
      app.add_option("--config-dir", config_dir)->check(CLI::ExistingDirectory);
  CLI::Option* cacert_option = app.add_option("--cacert", cacert)->check(CLI::ExistingFile);

  // Each command collects its positional words in one list and they are
  // counted below.
  std::vector<std::string> words;

  CLI::App* login = app.add_subcommand("login");
  login->add_option("USER", words);
  login->add_option("--entity-id", line.login.entity_id);
  login->add_flag("--password-stdin", line.login.password_stdin);
  login->add_flag("--json", line.login.json);
  login->add_flag("--remember", line.login.remember);
  // Not offered, only recognised, so that the message names the safe way
  // instead of repeating the password that was typed.
  std::string typed_password;
  CLI::Option* password_option =
      login->add_option("--password,-p", typed_password)->group("")->expected(0, 1);

  CLI::App* post = app.add_subcommand("post");
  post->add_option("URL NAME=VALUE", words);
  CLI::App* add_url = app.add_subcommand("addurl");
  add_url->add_option("URL1 URL2", words);
  CLI::App* config = app.add_subcommand("config");
  config->require_subcommand(1);
  CLI::App* config_list = config->add_subcommand("list");
  config_list->add_option("NONE", words);
  CLI::App* config_get = config->add_subcommand("get");
  config_get->add_option("NAME", words);
  CLI::App* config_set = config->add_subcommand("set");
  config_set->add_option("NAME VALUE", words);

  try {
    app.parse(parsed_argc, argv);
  } catch (const CLI::CallForHelp&) {
    parsed.action = ParsedCommandLine::Action::kShowHelp;
    return parsed;
  } catch (const CLI::CallForVersion&) {
    parsed.action = ParsedCommandLine::Action::kShowVersion;
    return parsed;
  } catch (const CLI::RequiredError& error) {
    if (config->parsed()) throw UsageError("config needs list, get or set");
    if (app.get_subcommands().empty()) {
      throw UsageError("a command is needed: login, post, addurl or config");
    }
    throw UsageError(error.what());
  } catch (const CLI::ParseError& error) {
    throw UsageError(error.what());
  }
  words.insert(words.end(), after_separator.begin(), after_separator.end());

  if (config_dir_option->count() > 0) line.config_dir = config_dir;
  if (cacert_option->count() > 0) line.cacert = cacert;
  if (login->parsed()) {
    line.command = Command::kLogin;
    if (password_option->count() > 0) {
      throw UsageError(
          "login never takes the password from the command line: use --password-stdin");
    }
    RequireWords(words, 0, 1, "login",
                 "at most one USER; the password is never taken from the command line");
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
  } else {
    throw UsageError("a command is needed: login, post, addurl or config");
  }
  return parsed;
}

}  // namespace qnagent::cli
