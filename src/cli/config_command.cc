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
              OneLine(ToUtf8(error.description()), session.secrets) + ">";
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
  if (property.type == settings::SettingType::kEnciphered) {
    if (value == "-") {
      std::optional<std::string> line = ReadFirstLine(session.in);
      if (!line) throw UsageError("config set lastPassword -: standard input is empty");
      value = *line;
    }
    session.secrets.push_back(value);
  }
  settings::clsConfig config;
  config.Write(property, Variant(FromUtf8(value)));
}

}  // namespace qnagent::cli
