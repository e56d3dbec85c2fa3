#include "settings/cls_config.h"

#include <array>
#include <string_view>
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

// The section of every row but curVersion's.
constexpr char16_t kProfile[] = u"Profile";

// Rows of the table, in the class's declaration order.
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
  kRowCount,
};

using Table = std::array<SettingInfo, kRowCount>;

// Each row is set at its enumerator's index, so the enum and the table
// cannot drift apart; RowsAreComplete catches a row left out or set twice.
constexpr Table MakeTable() {
  using enum SettingType;
  Table t;
  t[kServerUri] = {u"serverUri", kText, true, kProfile, u"ServerUri", u""};
  t[kRememberUserName] = {u"rememberUserName", kBoolean, true, kProfile,
                          u"RememberUserName", u"False"};
  t[kRememberPwd] = {u"rememberPwd", kBoolean, true, kProfile, u"RememberPassword", u"False"};
  t[kLastUserName] = {u"lastUserName", kText, true, kProfile, u"LastUserName", u""};
  t[kLastPassword] = {u"lastPassword", kEnciphered, true, kProfile, u"LastPassword", u""};
  t[kCurVersion] = {u"curVersion", kInteger, false, u"Version", u"CurrVersion", u"0"};
  t[kPatchUrl] = {u"patchUrl", kText, false, kProfile, u"PatchUrl", u"http://127.0.0.1/patch/"};
  // An unset or unreadable flag simply means "do not show".
  t[kAutoShowService] = {u"autoShowService",      kBoolean, true, kProfile, u"AutoShowService", u"",
                         ReadFailure::kReadsFalse};
  t[kShowWhatNew] = {u"showWhatNew", kBoolean, true, kProfile, u"ShowWhatNew", u"True"};
  t[kAutoShowFirst] = {u"autoShowFirst", kBoolean, true, kProfile, u"AutoShowFirst", u"True"};
  t[kDefaultAcct] = {u"defaultAcct", kText, true, kProfile, u"DefaultAccount", u""};
  t[kDisableCC] = {u"DisableCC", kBoolean, true, kProfile, u"DisableCallCenter", u"False"};
  t[kServiceUrl] = {u"ServiceUrl", kText,         true,
                    kProfile,      u"ServiceUrl", u"http://service.qnagent.example.com"};
  t[kAssistantUrl] = {u"AssistantUrl", kText,           true,
                      kProfile,        u"AssistantUrl", u"http://assistant.qnagent.example.com"};
  t[kSSOUrl] = {u"SSOUrl", kText, true, kProfile, u"SSOUrl", u"https://sso.qnagent.example.com"};
  t[kCrmUrl] = {u"CrmUrl", kText, true, kProfile, u"CrmUrl", u"http://crm.qnagent.example.com"};
  t[kCommUrl] = {u"CommUrl", kText, true, kProfile, u"CommUrl", u"http://comm.qnagent.example.com"};
  return t;
}

constexpr Table kProperties = MakeTable();

// Every row set, no name twice, and only a boolean row may read false on
// failure.
constexpr bool RowsAreComplete() {
  for (size_t i = 0; i < kProperties.size(); ++i) {
    const SettingInfo& row = kProperties[i];
    if (row.name == nullptr || row.section == nullptr || row.key == nullptr ||
        row.default_value == nullptr) {
      return false;
    }
    if (row.on_failure == ReadFailure::kReadsFalse && row.type != SettingType::kBoolean) {
      return false;
    }
    for (size_t j = 0; j < i; ++j) {
      if (std::u16string_view(kProperties[j].name) == row.name) return false;
    }
  }
  return true;
}
static_assert(RowsAreComplete(), "every Row needs exactly one entry in MakeTable");

// Both "config.ini" and the cipher key file are looked for here, which keeps the key beside the
// password it belongs to.
Text SettingsFolder() { return automation::AppPath(); }

}  // namespace

Text SettingsFilePath(const Text& folder) {
  return folder + outside::kPathSeparator + kSettingsFileName;
}

std::span<const SettingInfo> clsConfig::Properties() { return kProperties; }

// The result points into kProperties itself. Pass it on as it is: Read recognises one row by its
// address, which a copy of the row would not have.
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
    ini_file_->SetPath(SettingsFilePath(SettingsFolder()));
  }
  return *ini_file_;
}

// The row's default goes along with each lookup, so an accessor needs no handling of its own for
// an absent entry.
Text clsConfig::ReadText(const SettingInfo& property) {
  return IniFile().ReadValue(property.section, property.key, property.default_value);
}

bool clsConfig::ReadBoolean(const SettingInfo& property) {
  if (property.on_failure == ReadFailure::kRaises) {
    return automation::TextToBool(ReadText(property));
  }
  try {
    return automation::TextToBool(ReadText(property));
  } catch (const AutomationError&) {
    return false;
  }
}

int32_t clsConfig::ReadInteger(const SettingInfo& property) {
  return automation::LeadingNumberToInt32(ReadText(property));
}

Text clsConfig::ReadEnciphered(const SettingInfo& property) {
  const Text stored = ReadText(property);
  if (stored.empty()) return Text();
  return DecipherPassword(Cipher(), SettingsFolder(), stored);
}

void clsConfig::WriteText(const SettingInfo& property, const Text& newVal) {
  IniFile().WriteValue(property.section, property.key, newVal);
}

// Writes the same two words that the table's boolean defaults use, so stored and default texts go
// through one conversion in ReadBoolean.
void clsConfig::WriteBoolean(const SettingInfo& property, bool newVal) {
  WriteText(property, newVal ? u"True" : u"False");
}

void clsConfig::WriteEnciphered(const SettingInfo& property, const Text& newVal) {
  // Enciphered before the file is touched: a failing cipher writes nothing.
  const Text sealed = Enciphered(newVal);
  WriteText(property, sealed);
}

// The accessors from here on differ only in row and helper. This one reads kProperties[0]: section
// "Profile", key "ServerUri", default empty.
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

Text clsConfig::lastPassword() { return ReadEnciphered(kProperties[kLastPassword]); }

Text clsConfig::Enciphered(const Text& plain) {
  return EncipherPassword(Cipher(), SettingsFolder(), plain);
}

ProtectionReport clsConfig::PasswordProtection() {
  return ProtectionOf(SettingsFolder(), ReadText(kProperties[kLastPassword]));
}

void clsConfig::lastPassword(const Text& newVal) {
  WriteEnciphered(kProperties[kLastPassword], newVal);
}

// The password is sealed first because both the key file and the cipher can raise, and by then
// nothing may have been written.
void clsConfig::RememberLogin(const Text& user_name, const Text& password) {
  const Text sealed = Enciphered(password);
  // Takes section and key from the table, so the batch lands in the very entries the single
  // accessors read.
  const auto entry = [](Row row, const Text& value) {
    return outside::SettingsEntry{kProperties[row].section, kProperties[row].key, value};
  };
  const outside::SettingsEntry entries[] = {
      entry(kRememberUserName, u"True"),
      entry(kRememberPwd, u"True"),
      entry(kLastUserName, user_name),
      entry(kLastPassword, sealed),
  };
  // One call with all four entries, not four calls of WriteText, is what makes the login a single
  // change of the file.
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

int32_t clsConfig::curVersion() { return ReadInteger(kProperties[kCurVersion]); }

// Has no setter, and its row is marked not writable, so Write refuses it too.
Text clsConfig::patchUrl() { return ReadText(kProperties[kPatchUrl]); }

bool clsConfig::autoShowService() { return ReadBoolean(kProperties[kAutoShowService]); }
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
  switch (property.type) {
    case SettingType::kText:
      return ReadText(property);
    case SettingType::kBoolean:
      return ReadBoolean(property);
    case SettingType::kInteger:
      return ReadInteger(property);
    case SettingType::kEnciphered:
      return ReadEnciphered(property);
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
      return WriteEnciphered(property, newVal.ToText());
    case SettingType::kInteger:
      break;
  }
  throw automation::InvalidProcedureCall();
}

}  // namespace qnagent::settings
