#include <array>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/password_source.h"
#include "cli/usage_error.h"
#include "outside/keyed_dictionary.h"
#include "qnagent/web_request.h"
#include "settings/cls_config.h"

namespace qnagent::cli {
namespace {

constexpr std::array<const char16_t*, 5> kResultFields = {u"SAMLResponse", u"ssoToken",
                                                          u"checkTime", u"cipherCode", u"iv"};

Text UserName(const LoginArgs& args, settings::clsConfig& config) {
  if (args.user) return FromUtf8(*args.user);
  if (config.rememberUserName()) {
    Text remembered = config.lastUserName();
    if (!remembered.empty()) return remembered;
  }
  throw UsageError("login needs USER: no user name is remembered");
}

// The sources in their order of precedence; the command line is none of
// them, as arguments are visible to every user of the machine.
std::string Password(const LoginArgs& args, settings::clsConfig& config, Session& session) {
  if (args.password_stdin) {
    std::optional<std::string> line = ReadFirstLine(session.in);
    if (!line) throw UsageError("--password-stdin: standard input is empty");
    return *line;
  }
  if (session.input_is_terminal()) {
    std::optional<std::string> line = session.prompt_without_echo("Password: ");
    if (!line) throw UsageError("no password entered");
    return *line;
  }
  if (config.rememberPwd()) {
    std::string remembered = ToUtf8(config.lastPassword());
    if (!remembered.empty()) return remembered;
  }
  throw UsageError("login needs a password: use --password-stdin");
}

}  // namespace

void RunLogin(const LoginArgs& args, Session& session) {
  WebRequest request;
  settings::clsConfig config;
  const Text user = UserName(args, config);
  const std::string password = Password(args, config, session);
  session.secrets.push_back(password);

  const ObjectRef result = request.loginIDP(user, FromUtf8(password), FromUtf8(args.entity_id));
  FieldList fields;
  for (const char16_t* name : kResultFields) {
    fields.emplace_back(ToUtf8(name), ToUtf8(outside::GetItem(*result, name).ToText()));
  }

  // Remembered before anything is printed: success output means every part
  // of the command took effect.
  if (args.remember) {
    config.rememberUserName(true);
    config.rememberPwd(true);
    config.lastUserName(user);
    config.lastPassword(FromUtf8(password));
  }
  session.out << (args.json ? FormatFieldsAsJson(fields) : FormatFieldsAsText(fields));
}

}  // namespace qnagent::cli
