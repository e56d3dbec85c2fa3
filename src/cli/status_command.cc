/*
 * Reports how the remembered login is kept, and forgets it on request. RunStatus first reads all
 * it needs from one config object, then writes it either as a single line of JSON or as labelled
 * lines for people, with NameOf wording the protection for both. RunLogout calls
 * PrepareSettingsWrite before it builds its config object, then reports what ForgetPassword did.
 */
#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/output.h"
#include "settings/cls_config.h"

namespace qnagent::cli {
namespace {

struct ProtectionName {
  const char* id;     // for --json
  const char* shown;  // for people
};

ProtectionName NameOf(settings::PasswordProtection protection) {
  using settings::PasswordProtection;
  // There is no default case, so a compiler can warn about an enumerator left out; kNone, and a
  // value outside the enumeration, end at the return below.
  switch (protection) {
    case PasswordProtection::kNone:
      break;
    case PasswordProtection::kDataProtection:
      return {"data-protection", "Windows data protection (this user on this computer)"};
    case PasswordProtection::kKeyring:
      return {"keyring", "a random key in the keyring"};
    case PasswordProtection::kPrivateKeyFile:
      return {"private-key-file", "a random key in cipher.key, readable by this user only"};
    case PasswordProtection::kAdministratorKey:
      return {"administrator-key", "an administrator's cipher.key"};
    case PasswordProtection::kPublicDefaultKey:
      return {"public-default-key",
              "the public default key: UNPROTECTED, anyone with a copy of config.ini can read "
              "it; log in with --remember again to protect it"};
  }
  return {"none", "nothing (no password is remembered)"};
}

}  // namespace

void RunStatus(const StatusArgs& args, Session& session) {
  settings::clsConfig config;
  const std::string file = session.settings_folder.value().FilePath();
  const std::string sso_url = ToUtf8(config.SSOUrl());
  // A name left in the settings is not shown when rememberUserName is off; it then counts as none.
  const std::string user = config.rememberUserName() ? ToUtf8(config.lastUserName()) : "";
  const bool remember_password = config.rememberPwd();
  const settings::ProtectionReport report = config.PasswordProtection();
  // Whether a password is stored is told by its protection, not by the rememberPwd setting: the
  // two can disagree, and both outputs show that.
  const bool stored = report.protection != settings::PasswordProtection::kNone;
  const ProtectionName name = NameOf(report.protection);
  const std::string trouble = ToUtf8(report.trouble);
  if (args.json) {
    nlohmann::ordered_json out = {
        {"settings_file", file},
        {"sso_url", sso_url},
        {"user_name", user.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(user)},
        {"password_remembered", stored},
        {"remember_password", remember_password},
        {"protection", name.id},
        {"unprotected", report.protection == settings::PasswordProtection::kPublicDefaultKey},
        {"keyring_trouble",
         trouble.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(trouble)},
    };
    // Indent -1 keeps the object on one line, non-ASCII text is written as it is, and invalid
    // UTF-8 becomes U+FFFD, where the default handler would throw.
    session.out << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    return;
  }
  session.out << "Settings file: " << file << '\n'
              << "SSOUrl: " << sso_url << '\n'
              << "User name: " << (user.empty() ? "(none remembered)" : user) << '\n'
              << "Password remembered: "
              << (stored ? (remember_password ? "yes" : "stored, but rememberPwd is False") : "no")
              << '\n'
              << "Protected by: " << name.shown << '\n';
  if (!trouble.empty()) session.out << "Keyring: " << trouble << '\n';
}

void RunLogout(const LogoutArgs& args, Session& session) {
  PrepareSettingsWrite(session);
  settings::clsConfig config;
  const Text trouble = config.ForgetPassword(args.all);
  session.out << (args.all ? "The remembered user name and password are forgotten.\n"
                           : "The remembered password is forgotten.\n");
  // Trouble with the keyring comes on top of the message above and goes to the error stream, so
  // standard output reads the same either way.
  if (!trouble.empty()) {
    session.err << "qnagent: its key may remain in the keyring: " << ToUtf8(trouble) << '\n';
  }
}

}  // namespace qnagent::cli
