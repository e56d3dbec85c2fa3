#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli/ca_trust.h"
#include "cli/commands.h"
#include "cli/control_characters.h"
#include "cli/output.h"
#include "cli/password_source.h"
#include "cli/program_settings.h"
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
    names += std::string(", ") + ProgramSettings::kCaFileName;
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

bool IsProgramSetting(const std::string& name) {
  return name.size() == std::strlen(ProgramSettings::kCaFileName) &&
         std::equal(name.begin(), name.end(), ProgramSettings::kCaFileName, [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The settings that hold an address: their names end in "Url" or "Uri".
bool HoldsUrl(const settings::SettingInfo& property) {
  const std::string name = ToUtf8(property.name);
  return name.size() > 3 && (EqualsNoCase(name.substr(name.size() - 3), "url") ||
                             EqualsNoCase(name.substr(name.size() - 3), "uri"));
}

// What is wrong with `url` as the address of a server, or empty. The value
// is not repeated: an address may carry a user's password.
std::string UrlProblem(std::string_view url) {
  std::string_view rest;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (url.size() >= scheme.size() && EqualsNoCase(url.substr(0, scheme.size()), scheme)) {
      rest = url.substr(scheme.size());
    }
  }
  if (rest.data() == nullptr) return "it does not start with http:// or https://";
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  if (!host.starts_with('[')) host = host.substr(0, host.find(':'));
  if (host.empty() || host == "[]") return "it names no host";
  if (host.find_first_of(" \t") != std::string_view::npos) return "its host holds a blank";
  return "";
}

// The value config set stores for `property`, as the command line checks
// it: booleans as True or False (or a whole number), addresses as http or
// https URLs with a host. The settings class itself takes more (any text that converts).
std::string Checked(const settings::SettingInfo& property, const std::string& value) {
  const std::string name = ToUtf8(property.name);
  if (property.type == settings::SettingType::kBoolean) {
    if (EqualsNoCase(value, "true")) return "True";
    if (EqualsNoCase(value, "false")) return "False";
    // A whole number is taken as ever: 0 is False, any other True.
    const bool whole = !value.empty() && value != "-" &&
                       std::all_of(value.begin() + (value[0] == '-' ? 1 : 0), value.end(),
                                   [](char c) { return c >= '0' && c <= '9'; });
    if (whole) return value;
    // The value is not repeated: a password may have been typed by mistake.
    throw UsageError("config set " + name +
                     " expects True or False (--force stores the value as given)");
  }
  if (HoldsUrl(property)) {
    const std::string problem = UrlProblem(value);
    if (!problem.empty()) {
      throw UsageError("config set " + name +
                       " expects an http or https URL with a host, such as "
                       "https://sso.example.com, and " +
                       problem + " (--force stores it as given)");
    }
  }
  return value;
}

void SetCaFile(const ConfigArgs& args, Session& session) {
  std::string path = args.value;
  if (!path.empty() && !args.force) {
    CheckCaFile(path, "config set cacert");
    // Kept whole: a later run may start in another folder.
    std::error_code error;
    const std::filesystem::path absolute =
        std::filesystem::absolute(std::filesystem::path(FromUtf8(path)), error);
    if (!error) path = ToUtf8(absolute.u16string());
  }
  PrepareSettingsWrite(session);
  ProgramSettings(session.settings_folder.value()).SetCaFile(path);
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
  const std::optional<std::string> ca_file =
      ProgramSettings(session.settings_folder.value()).CaFile();
  if (ca_file) session.out << ProgramSettings::kCaFileName << '=' << *ca_file << '\n';
}

void RunConfigGet(const ConfigArgs& args, Session& session) {
  if (IsProgramSetting(args.name)) {
    session.out << ProgramSettings(session.settings_folder.value()).CaFile().value_or("") << '\n';
    return;
  }
  const settings::SettingInfo& property = Property(args.name);
  settings::clsConfig config;
  session.out << Shown(property, config.Read(property)) << '\n';
}

void RunConfigSet(const ConfigArgs& args, Session& session) {
  if (IsProgramSetting(args.name)) return SetCaFile(args, session);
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
  } else if (!args.force) {
    value = Checked(property, value);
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
