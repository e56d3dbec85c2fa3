#include "settings/cls_config.h"

#include <array>
#include <vector>

#include "automation/conversions.h"
#include "automation/creation.h"
#include "automation/late_binding.h"
#include "automation/module_state.h"
#include "automation/standard_errors.h"
#include "outside/common/module_path.h"
#include "settings/cipher_key.h"

namespace qnagent::settings {
namespace {

constexpr char16_t kProfile[] = u"Profile";

// The order is the class's declaration order; the indexes below name rows.
constexpr std::array<SettingInfo, 17> kProperties = {{
    {u"serverUri", SettingType::kText, true, kProfile, u"ServerUri", u""},
    {u"rememberUserName", SettingType::kBoolean, true, kProfile, u"RememberUserName", u"False"},
    {u"rememberPwd", SettingType::kBoolean, true, kProfile, u"RememberPassword", u"False"},
    {u"lastUserName", SettingType::kText, true, kProfile, u"LastUserName", u""},
    {u"lastPassword", SettingType::kEnciphered, true, kProfile, u"LastPassword", u""},
    {u"curVersion", SettingType::kInteger, false, u"Version", u"CurrVersion", u"0"},
    {u"patchUrl", SettingType::kText, false, kProfile, u"PatchUrl", u"http://127.0.0.1/patch/"},
    {u"autoShowService", SettingType::kBoolean, true, kProfile, u"AutoShowService", u""},
    {u"showWhatNew", SettingType::kBoolean, true, kProfile, u"ShowWhatNew", u"True"},
    {u"autoShowFirst", SettingType::kBoolean, true, kProfile, u"AutoShowFirst", u"True"},
    {u"defaultAcct", SettingType::kText, true, kProfile, u"DefaultAccount", u""},
    {u"DisableCC", SettingType::kBoolean, true, kProfile, u"DisableCallCenter", u"False"},
    {u"ServiceUrl", SettingType::kText, true, kProfile, u"ServiceUrl",
     u"http://service.qnagent.example.com"},
    {u"AssistantUrl", SettingType::kText, true, kProfile, u"AssistantUrl",
     u"http://assistant.qnagent.example.com"},
    {u"SSOUrl", SettingType::kText, true, kProfile, u"SSOUrl", u"https://sso.qnagent.example.com"},
    {u"CrmUrl", SettingType::kText, true, kProfile, u"CrmUrl", u"http://crm.qnagent.example.com"},
    {u"CommUrl", SettingType::kText, true, kProfile, u"CommUrl",
     u"http://comm.qnagent.example.com"},
}};

enum Row {
  kServerUri,
  kRememberUserName,
  kRememberPwd,
  kLastUserName,
  kLastPassword,
  kCurVersion,
  kPatchUrl,
  kAutoShowService,
  kShowWhatNew,
  kAutoShowFirst,
  kDefaultAcct,
  kDisableCC,
  kServiceUrl,
  kAssistantUrl,
  kSSOUrl,
  kCrmUrl,
  kCommUrl,
};

Text SettingsFolder() { return automation::AppPath(); }

}  // namespace

std::span<const SettingInfo> clsConfig::Properties() { return kProperties; }

const SettingInfo* clsConfig::FindProperty(TextView name) {
  for (const SettingInfo& property : kProperties) {
    if (automation::SameMemberName(property.name, name)) return &property;
  }
  return nullptr;
}

outside::TextCipher& clsConfig::Cipher() {
  if (!cipher_) cipher_ = automation::CreateInstance<outside::TextCipher>();
  return *cipher_;
}

outside::SettingsFile& clsConfig::IniFile() {
  if (!ini_file_) {
    // Stored before binding: a failed SetPath leaves the component in place,
    // and later accesses use it as it is.
    ini_file_ = automation::CreateInstance<outside::SettingsFile>();
    ini_file_->SetPath(SettingsFolder() + outside::kPathSeparator + u"config.ini");
  }
  return *ini_file_;
}

Text clsConfig::ReadText(const SettingInfo& property) {
  return IniFile().ReadValue(property.section, property.key, property.default_value);
}

bool clsConfig::ReadBoolean(const SettingInfo& property) {
  return automation::TextToBool(ReadText(property));
}

void clsConfig::WriteText(const SettingInfo& property, const Text& newVal) {
  IniFile().WriteValue(property.section, property.key, newVal);
}

void clsConfig::WriteBoolean(const SettingInfo& property, bool newVal) {
  WriteText(property, newVal ? u"True" : u"False");
}

Text clsConfig::serverUri() { return ReadText(kProperties[kServerUri]); }
void clsConfig::serverUri(const Text& newVal) { WriteText(kProperties[kServerUri], newVal); }
bool clsConfig::rememberUserName() { return ReadBoolean(kProperties[kRememberUserName]); }
void clsConfig::rememberUserName(bool newVal) {
  WriteBoolean(kProperties[kRememberUserName], newVal);
}
bool clsConfig::rememberPwd() { return ReadBoolean(kProperties[kRememberPwd]); }
void clsConfig::rememberPwd(bool newVal) { WriteBoolean(kProperties[kRememberPwd], newVal); }
Text clsConfig::lastUserName() { return ReadText(kProperties[kLastUserName]); }
void clsConfig::lastUserName(const Text& newVal) { WriteText(kProperties[kLastUserName], newVal); }

Text clsConfig::lastPassword() {
  const Text stored = ReadText(kProperties[kLastPassword]);
  if (stored.empty()) return Text();
  return DecipherPassword(Cipher(), SettingsFolder(), stored);
}

Text clsConfig::Enciphered(const Text& plain) {
  return EncipherPassword(Cipher(), SettingsFolder(), plain);
}

ProtectionReport clsConfig::PasswordProtection() {
  return ProtectionOf(SettingsFolder(), ReadText(kProperties[kLastPassword]));
}

void clsConfig::lastPassword(const Text& newVal) {
  // Enciphered before the file is touched: a failing cipher writes nothing.
  const Text sealed = Enciphered(newVal);
  WriteText(kProperties[kLastPassword], sealed);
}

void clsConfig::RememberLogin(const Text& user_name, const Text& password) {
  const Text sealed = Enciphered(password);
  const auto entry = [](Row row, const Text& value) {
    return outside::SettingsEntry{kProperties[row].section, kProperties[row].key, value};
  };
  const outside::SettingsEntry entries[] = {
      entry(kRememberUserName, u"True"),
      entry(kRememberPwd, u"True"),
      entry(kLastUserName, user_name),
      entry(kLastPassword, sealed),
  };
  IniFile().WriteValues(entries);
}

Text clsConfig::ForgetPassword(bool forget_user_name) {
  const auto entry = [](Row row, const Text& value) {
    return outside::SettingsEntry{kProperties[row].section, kProperties[row].key, value};
  };
  std::vector<outside::SettingsEntry> entries = {entry(kRememberPwd, u"False"),
                                                 entry(kLastPassword, u"")};
  if (forget_user_name) {
    entries.push_back(entry(kRememberUserName, u"False"));
    entries.push_back(entry(kLastUserName, u""));
  }
  IniFile().WriteValues(entries);
  // After the password is gone from the file, so that a keyring that
  // cannot be reached leaves nothing readable behind.
  return ForgetOwnKey(SettingsFolder());
}

int32_t clsConfig::curVersion() {
  return automation::LeadingNumberToInt32(ReadText(kProperties[kCurVersion]));
}

Text clsConfig::patchUrl() { return ReadText(kProperties[kPatchUrl]); }

bool clsConfig::autoShowService() {
  try {
    return ReadBoolean(kProperties[kAutoShowService]);
  } catch (const AutomationError&) {
    // An unset or unreadable flag simply means "do not show".
    return false;
  }
}
void clsConfig::autoShowService(bool newVal) {
  WriteBoolean(kProperties[kAutoShowService], newVal);
}
bool clsConfig::showWhatNew() { return ReadBoolean(kProperties[kShowWhatNew]); }
void clsConfig::showWhatNew(bool newVal) { WriteBoolean(kProperties[kShowWhatNew], newVal); }
bool clsConfig::autoShowFirst() { return ReadBoolean(kProperties[kAutoShowFirst]); }
void clsConfig::autoShowFirst(bool newVal) { WriteBoolean(kProperties[kAutoShowFirst], newVal); }
Text clsConfig::defaultAcct() { return ReadText(kProperties[kDefaultAcct]); }
void clsConfig::defaultAcct(const Text& newVal) { WriteText(kProperties[kDefaultAcct], newVal); }
bool clsConfig::DisableCC() { return ReadBoolean(kProperties[kDisableCC]); }
void clsConfig::DisableCC(bool newVal) { WriteBoolean(kProperties[kDisableCC], newVal); }
Text clsConfig::ServiceUrl() { return ReadText(kProperties[kServiceUrl]); }
void clsConfig::ServiceUrl(const Text& newVal) { WriteText(kProperties[kServiceUrl], newVal); }
Text clsConfig::AssistantUrl() { return ReadText(kProperties[kAssistantUrl]); }
void clsConfig::AssistantUrl(const Text& newVal) { WriteText(kProperties[kAssistantUrl], newVal); }
Text clsConfig::SSOUrl() { return ReadText(kProperties[kSSOUrl]); }
void clsConfig::SSOUrl(const Text& newVal) { WriteText(kProperties[kSSOUrl], newVal); }
Text clsConfig::CrmUrl() { return ReadText(kProperties[kCrmUrl]); }
void clsConfig::CrmUrl(const Text& newVal) { WriteText(kProperties[kCrmUrl], newVal); }
Text clsConfig::CommUrl() { return ReadText(kProperties[kCommUrl]); }
void clsConfig::CommUrl(const Text& newVal) { WriteText(kProperties[kCommUrl], newVal); }

Variant clsConfig::Read(const SettingInfo& property) {
  if (&property == &kProperties[kAutoShowService]) return autoShowService();
  switch (property.type) {
    case SettingType::kText:
      return ReadText(property);
    case SettingType::kBoolean:
      return ReadBoolean(property);
    case SettingType::kInteger:
      return curVersion();
    case SettingType::kEnciphered:
      return lastPassword();
  }
  throw automation::InvalidProcedureCall();
}

void clsConfig::Write(const SettingInfo& property, const Variant& newVal) {
  if (!property.writable) throw automation::InvalidProcedureCall();
  switch (property.type) {
    case SettingType::kText:
      return WriteText(property, newVal.ToText());
    case SettingType::kBoolean:
      return WriteBoolean(property, newVal.ToBool());
    case SettingType::kEnciphered:
      return lastPassword(newVal.ToText());
    case SettingType::kInteger:
      break;
  }
  throw automation::InvalidProcedureCall();
}

}  // namespace qnagent::settings
