#include "cli/commands.h"
#include "cli/output.h"
#include "cli/password_source.h"
#include "cli/usage_error.h"
#include "settings/cls_config.h"

namespace qnagent::cli {
namespace {

const settings::SettingInfo& Property(const std::string& name) {
  const settings::SettingInfo* property = settings::clsConfig::FindProperty(FromUtf8(name));
  if (property == nullptr) {
    std::string names;
    for (const settings::SettingInfo& known : settings::clsConfig::Properties()) {
      names += (names.empty() ? "" : ", ") + ToUtf8(known.name);
    }
    throw UsageError("unknown setting \"" + name + "\"; the settings are " + names);
  }
  return *property;
}

// The value as shown to people: the stored password is never printed, only
// whether there is one.
std::string Shown(const settings::SettingInfo& property, const Variant& value) {
  std::string text = SettingText(value);
  if (property.type == settings::SettingType::kEnciphered && !text.empty()) text = "********";
  return text;
}

}  // namespace

void RunConfigList(Session& session) {
  settings::clsConfig config;
  for (const settings::SettingInfo& property : settings::clsConfig::Properties()) {
    std::string value;
    try {
      value = Shown(property, config.Read(property));
    } catch (const AutomationError& error) {
      // One unreadable entry must not hide the others.
      value = "<error " + std::to_string(error.number()) + ": " +
              OneLine(ToUtf8(error.description())) + ">";
    }
    session.out << ToUtf8(property.name) << '=' << value << '\n';
  }
}

void RunConfigGet(const ConfigArgs& args, Session& session) {
  const settings::SettingInfo& property = Property(args.name);
  settings::clsConfig config;
  session.out << Shown(property, config.Read(property)) << '\n';
}

void RunConfigSet(const ConfigArgs& args, Session& session) {
  const settings::SettingInfo& property = Property(args.name);
  if (!property.writable) throw UsageError(ToUtf8(property.name) + " is read-only");
  std::string value = args.value;
  Text value_text;
  const WipedOnExit wiped(value, value_text);
  if (property.type == settings::SettingType::kEnciphered) {
    // Arguments are visible to every user of the machine, so the value
    // typed is refused unseen.
    if (value != "-") {
      throw UsageError("config set " + ToUtf8(property.name) +
                       " takes the password only from standard input: give \"-\" as VALUE");
    }
    // From a terminal it is typed without echo, as at the login prompt.
    std::optional<std::string> line = session.input_is_terminal()
                                          ? session.prompt_without_echo("Password: ")
                                          : ReadFirstLine(session.in);
    if (!line) throw UsageError("config set lastPassword -: standard input is empty");
    value = std::move(*line);
    session.secrets.push_back(value);
  }
  Variant new_value(FromUtf8(value));
  PrepareSettingsWrite(session);
  settings::clsConfig config;
  config.Write(property, new_value);
  // Taken back so that it is wiped with the rest.
  value_text = std::move(new_value).TakeText();
}

void RunConfigPath(Session& session) {
  session.out << session.settings_folder.value().FilePath() << '\n';
}

}  // namespace qnagent::cli
