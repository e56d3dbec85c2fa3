#include "cli/commands.h"
#include "cli/output.h"
#include "cli/password_source.h"
#include "cli/status_line.h"
#include "cli/usage_error.h"
#include "qnagent/dictionary.h"
#include "qnagent/web_request.h"
#include "settings/cls_config.h"

namespace qnagent::cli {
namespace {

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
std::string Password(const LoginArgs& args, settings::clsConfig& config, Session& session,
                     bool& remembered_password) {
  // An empty password is refused before anything is sent: the server
  // would only count it as a failed attempt.
  if (args.password_stdin || session.input_is_terminal()) {
    std::optional<std::string> line =
        args.password_stdin ? ReadFirstLine(session.in) : session.prompt_without_echo("Password: ");
    if (!line || line->empty()) {
      if (line) WipeSecret(*line);
      throw UsageError("no password entered", false);
    }
    return std::move(*line);
  }
  if (config.rememberPwd()) {
    Text deciphered = config.lastPassword();
    std::string remembered = ToUtf8(deciphered);
    WipeSecret(deciphered);
    if (!remembered.empty()) {
      remembered_password = true;
      return remembered;
    }
  }
  throw UsageError("login needs a password: use --password-stdin");
}

std::string Formatted(const LoginArgs& args, const FieldList& fields) {
  switch (args.output) {
    case LoginOutput::kJson:
      return FormatFieldsAsJson(fields);
    case LoginOutput::kShellExports:
      if (args.shell == ExportShell::kPowerShell) return FormatFieldsAsPowerShell(fields);
      if (args.shell == ExportShell::kCmd) return FormatFieldsAsCmd(fields);
      if (args.shell == ExportShell::kFish) return FormatFieldsAsFish(fields);
      return FormatFieldsAsShellExports(fields);
    case LoginOutput::kLines:
      break;
  }
  return FormatFieldsAsText(fields);
}

}  // namespace

FieldList LogIn(const LoginArgs& args, Session& session,
                const std::function<void(const FieldList&)>& prepare) {
  WebRequest request;
  settings::clsConfig config;
  const Text user = UserName(args, config);
  bool remembered_password = false;
  std::string password = Password(args, config, session, remembered_password);
  Text password_text = FromUtf8(password);
  const WipedOnExit wiped(password, password_text);
  session.secrets.push_back(password);

  // Accounts lock after repeated failures: a stale remembered password
  // must not be retried unnoticed on every run.
  if (remembered_password) {
    session.account_refusal_hint =
        "the remembered password was refused; `qnagent logout` forgets it";
  }
  if (session.status != nullptr) {
    session.status->Show("Signing in to " + HostOf(ToUtf8(config.SSOUrl())) + " as " +
                         ToUtf8(user) + "\xE2\x80\xA6");
  }
  const ObjectRef result = request.loginIDP(user, password_text, FromUtf8(args.entity_id));
  if (session.status != nullptr) session.status->Clear();
  FieldList fields;
  for (const TextView name : kLoginResultFields) {
    fields.emplace_back(ToUtf8(name), ToUtf8(GetItem(*result, Text(name)).ToText()));
  }
  prepare(fields);

  // Remembered before anything is printed: success output means every part
  // of the command took effect.
  if (args.remember) {
    PrepareSettingsWrite(session);
    config.RememberLogin(user, password_text);
  }
  // Nothing from here on can fail with a message that holds the password,
  // so it goes before the output, whose writing may wait.
  WipeSecret(password);
  WipeSecret(password_text);
  for (std::string& secret : session.secrets) WipeSecret(secret);
  session.secrets.clear();
  return fields;
}

void RunLogin(const LoginArgs& args, Session& session) {
  std::string output;
  LogIn(args, session, [&](const FieldList& fields) { output = Formatted(args, fields); });
  session.out << output;
}

}  // namespace qnagent::cli
