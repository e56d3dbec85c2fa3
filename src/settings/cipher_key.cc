#include "settings/cipher_key.h"

#include <optional>
#include <string>

#include "outside/cipher/own_key.h"
#include "outside/cipher/text_cipher.h"
#include "outside/cipher/text_cipher_format.h"
#include "outside/common/module_path.h"
#include "outside/settings_file/file_store.h"
#include "outside/text/text_encoding.h"
#include "qnagent/automation_error.h"

namespace qnagent::settings {
namespace {

// A deployment setting's shipped value, not a secret of the logic: a file
// beside the settings overrides it. Earlier installations enciphered under
// it, so it must stay unchanged.
constexpr char16_t kDefaultCipherKey[] = u"TeQuRiVa";

AutomationError KeyUnusable(const Text& why) {
  return AutomationError(static_cast<int32_t>(outside::CipherFailure::kKeyUnusable),
                         outside::kTextCipherSource, u"the cipher key is unusable: " + why);
}

Text KeyFilePath(const Text& folder) {
  return folder + outside::kPathSeparator + kCipherKeyFileName;
}

// The key of the cipher key file at `path`, or nothing when there is none.
std::optional<Text> KeyFileKey(const Text& path) {
  std::string bytes;
  try {
    if (!outside::ReadWholeFile(path, bytes)) return std::nullopt;
  } catch (const AutomationError& error) {
    // A key file that is there but cannot be read must not quietly turn
    // into the public default key.
    throw KeyUnusable(error.description());
  }
  std::string line = bytes.substr(0, bytes.find('\n'));
  if (line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
  if (!outside::IsUtf8(line)) throw KeyUnusable(path + u" is not UTF-8 text");
  const auto first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos) throw KeyUnusable(path + u" holds no key on its first line");
  const auto last = line.find_last_not_of(" \t\r");
  return FromUtf8(line.substr(first, last - first + 1));
}

// What a folder's key file says, read once per use.
struct FolderKeys {
  std::optional<Text> file_key;
  outside::OwnKeyPlace place;
  // The passphrase "v1:" texts are read under: a random key in the key file
  // was never one, so beside it they are the shipped default's.
  Text passphrase;
};

FolderKeys KeysOf(const Text& folder) {
  const Text path = KeyFilePath(folder);
  std::optional<Text> file_key = KeyFileKey(path);
  const Text passphrase = file_key.value_or(kDefaultCipherKey);
  const bool random = file_key && outside::RawKeyBytes(ToUtf8(*file_key));
  return {file_key,
          {folder, path, file_key.has_value(), passphrase},
          random ? Text(kDefaultCipherKey) : passphrase};
}

bool IsCannotDecipher(const AutomationError& error) {
  return error.number() == static_cast<int32_t>(outside::CipherFailure::kCannotDecipher);
}

}  // namespace

Text EncipherPassword(outside::TextCipher& cipher, const Text& folder, const Text& plain) {
  const FolderKeys keys = KeysOf(folder);
  const outside::OwnKey own = outside::MakeOwnKey(keys.place);
  // Where there is no own key beside a key file, the key file's key is it.
  const Text& key = own.key.empty() ? keys.place.passphrase : own.key;
  return cipher.Encrypt(plain, key);
}

Text DecipherPassword(outside::TextCipher& cipher, const Text& folder, const Text& stored) {
  const FolderKeys keys = KeysOf(folder);
  // The passphrase first: it refuses a text of another form before any key
  // stretching, and reading it needs no keyring.
  try {
    return cipher.Decrypt(stored, keys.passphrase);
  } catch (const AutomationError& error) {
    // A "v1:" text is read under the passphrase alone.
    if (!IsCannotDecipher(error) || ToUtf8(stored).starts_with(outside::kSealedPrefix)) throw;
    const outside::OwnKey own = outside::FindOwnKey(keys.place);
    const Text key = own.key.empty() ? keys.file_key.value_or(Text()) : own.key;
    if (key.empty()) {
      throw AutomationError(
          error.number(), error.source(),
          error.description() + u"; this user's own key is not at hand: " +
              (own.keyring_trouble.empty() ? Text(u"the keyring holds none for these settings")
                                           : own.keyring_trouble));
    }
    return cipher.Decrypt(stored, key);
  }
}

ProtectionReport ProtectionOf(const Text& folder, const Text& stored) {
  const std::string form = ToUtf8(stored);
  if (form.empty()) return {};
  if (form.starts_with(outside::kProtectedPrefix)) {
    return {PasswordProtection::kDataProtection, Text()};
  }
  const FolderKeys keys = KeysOf(folder);
  if (form.starts_with(outside::kRawSealedPrefix)) {
    if (keys.file_key) {
      return {outside::IsOwnKeyFile(keys.place.key_file) ? PasswordProtection::kPrivateKeyFile
                                                         : PasswordProtection::kAdministratorKey,
              Text()};
    }
    const outside::OwnKey own = outside::FindOwnKey(keys.place);
    Text trouble = own.keyring_trouble;
    if (own.key.empty() && trouble.empty()) {
      trouble = u"the keyring holds no key for these settings";
    }
    return {PasswordProtection::kKeyring, trouble};
  }
  // A "v1:" text is under the passphrase: an administrator's, or the
  // default's.
  const bool administrators = keys.file_key && keys.passphrase == *keys.file_key;
  return {administrators ? PasswordProtection::kAdministratorKey
                         : PasswordProtection::kPublicDefaultKey,
          Text()};
}

Text ForgetOwnKey(const Text& folder) { return outside::ForgetOwnKey(KeysOf(folder).place); }

}  // namespace qnagent::settings
