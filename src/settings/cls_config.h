#ifndef QNAGENT_SETTINGS_CLS_CONFIG_H_
#define QNAGENT_SETTINGS_CLS_CONFIG_H_

#include <cstdint>
#include <memory>
#include <span>

#include "outside/cipher/text_cipher.h"
#include "outside/settings_file/settings_file.h"
#include "qnagent/variant.h"
#include "settings/cipher_key.h"

namespace qnagent::settings {

// The settings file's name, in the folder that holds it.
inline constexpr char16_t kSettingsFileName[] = u"config.ini";

// The path of the settings file in `folder`.
Text SettingsFilePath(const Text& folder);

// How a property's text is stored and converted.
enum class SettingType { kText, kBoolean, kInteger, kEnciphered };

// What a read does when the file or the conversion fails.
enum class ReadFailure { kRaises, kReadsFalse };

// One property of clsConfig and the INI entry behind it.
struct SettingInfo {
  const char16_t* name = nullptr;
  SettingType type = SettingType::kText;
  bool writable = false;
  const char16_t* section = nullptr;
  const char16_t* key = nullptr;
  const char16_t* default_value = nullptr;
  ReadFailure on_failure = ReadFailure::kRaises;
};

// The profile settings kept in "config.ini" beside the component. Every read
// and every write goes to the file; nothing is cached. Errors of the settings
// file and cipher components pass through unchanged, boolean reads raise
// error 13 for texts that are not booleans, curVersion raises error 6 beyond
// 32 bits. The one exception: autoShowService reads false on any failure
// (its row's ReadFailure says so).
class clsConfig {
 public:
  // Every property in declaration order.
  static std::span<const SettingInfo> Properties();
  // The property named `name` (letter case ignored), or null.
  static const SettingInfo* FindProperty(TextView name);

  Text serverUri();
  void serverUri(const Text& newVal);
  bool rememberUserName();
  void rememberUserName(bool newVal);
  bool rememberPwd();
  void rememberPwd(bool newVal);
  Text lastUserName();
  void lastUserName(const Text& newVal);
  Text lastPassword();
  void lastPassword(const Text& newVal);
  int32_t curVersion();
  Text patchUrl();
  bool autoShowService();
  void autoShowService(bool newVal);
  bool showWhatNew();
  void showWhatNew(bool newVal);
  bool autoShowFirst();
  void autoShowFirst(bool newVal);
  Text defaultAcct();
  void defaultAcct(const Text& newVal);
  bool DisableCC();
  void DisableCC(bool newVal);
  Text ServiceUrl();
  void ServiceUrl(const Text& newVal);
  Text AssistantUrl();
  void AssistantUrl(const Text& newVal);
  Text SSOUrl();
  void SSOUrl(const Text& newVal);
  Text CrmUrl();
  void CrmUrl(const Text& newVal);
  Text CommUrl();
  void CommUrl(const Text& newVal);

  // Remembers a login as one change of the file, which no other reader or
  // writer sees half made: rememberUserName and rememberPwd true,
  // lastUserName `user_name`, lastPassword `password` (enciphered first: a
  // failing cipher writes nothing). Errors pass through as for the
  // properties.
  void RememberLogin(const Text& user_name, const Text& password);

  // Forgets the remembered password: RememberPassword false, LastPassword
  // empty, and the user's own key for these settings removed from the
  // keyring; also the user name when `forget_user_name`. Doing it twice is
  // harmless. Returns why the keyring could not be asked, or empty.
  Text ForgetPassword(bool forget_user_name);

  // What protects the stored password (settings/cipher_key.h).
  ProtectionReport PasswordProtection();

  // Reads `property` as its typed value (text, boolean or 32-bit integer).
  Variant Read(const SettingInfo& property);
  // Writes `newVal`, converted to the property's type (error 13 when it does
  // not convert). Raises error 5 for a read-only property.
  void Write(const SettingInfo& property, const Variant& newVal);

 private:
  outside::TextCipher& Cipher();
  outside::SettingsFile& IniFile();

  Text ReadText(const SettingInfo& property);
  bool ReadBoolean(const SettingInfo& property);
  int32_t ReadInteger(const SettingInfo& property);
  Text ReadEnciphered(const SettingInfo& property);
  Text Enciphered(const Text& plain);
  void WriteText(const SettingInfo& property, const Text& newVal);
  void WriteBoolean(const SettingInfo& property, bool newVal);
  void WriteEnciphered(const SettingInfo& property, const Text& newVal);

  std::shared_ptr<outside::TextCipher> cipher_;
  std::shared_ptr<outside::SettingsFile> ini_file_;
};

}  // namespace qnagent::settings

#endif  // QNAGENT_SETTINGS_CLS_CONFIG_H_
