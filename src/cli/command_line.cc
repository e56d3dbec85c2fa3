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

  CLI::App* login = app.add_subcommand("login");
  std::string user;
  CLI::Option* user_option = login->add_option("USER", user);
  login->add_option("--entity-id", line.login.entity_id);
  login->add_flag("--password-stdin", line.login.password_stdin);
  login->add_flag("--json", line.login.json);
  login->add_flag("--remember", line.login.remember);

  CLI::App* post = app.add_subcommand("post");
  post->add_option("URL", line.post.url)->required();
  post->add_option("NAME=VALUE", line.post.fields);

  CLI::App* add_url = app.add_subcommand("addurl");
  add_url->add_option("URL1", line.add_url.url1)->required();
  add_url->add_option("URL2", line.add_url.url2)->required();

  CLI::App* config = app.add_subcommand("config");
  config->require_subcommand(1);
  CLI::App* config_list = config->add_subcommand("list");
  CLI::App* config_get = config->add_subcommand("get");
  config_get->add_option("NAME", line.config.name)->required();
  CLI::App* config_set = config->add_subcommand("set");
  config_set->add_option("NAME", line.config.name)->required();
  config_set->add_option("VALUE", line.config.value)->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    parsed.action = ParsedCommandLine::Action::kShowHelp;
    return parsed;
  } catch (const CLI::CallForVersion&) {
    parsed.action = ParsedCommandLine::Action::kShowVersion;
    return parsed;
  } catch (const CLI::ParseError& error) {
    throw UsageError(error.what());
  }

  if (config_dir_option->count() > 0) line.config_dir = config_dir;
  if (cacert_option->count() > 0) line.cacert = cacert;
  if (login->parsed()) {
    line.command = Command::kLogin;
    if (user_option->count() > 0) line.login.user = user;
  } else if (post->parsed()) {
    line.command = Command::kPost;
  } else if (add_url->parsed()) {
    line.command = Command::kAddUrl;
  } else if (config_list->parsed()) {
    line.command = Command::kConfigList;
  } else if (config_get->parsed()) {
    line.command = Command::kConfigGet;
  } else if (config_set->parsed()) {
    line.command = Command::kConfigSet;
  } else {
    throw UsageError("a command is required");
  }
  return parsed;
}

}  // namespace qnagent::cli
