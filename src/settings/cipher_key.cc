#include "settings/cipher_key.h"

#include <string>

#include "outside/file_store.h"
#include "outside/module_path.h"
#include "outside/text_cipher.h"
#include "outside/text_encoding.h"
#include "qnagent/automation_error.h"

namespace qnagent::settings {
namespace {

// A deployment setting's shipped value, not a secret of the logic: a file
// beside the settings overrides it.
constexpr char16_t kDefaultCipherKey[] = u"TeQuRiVa";

AutomationError KeyUnusable(const Text& why) {
  return AutomationError(static_cast<int32_t>(outside::CipherFailure::kKeyUnusable),
                         outside::kTextCipherSource, u"the cipher key is unusable: " + why);
}

}  // namespace

Text CipherKey(const Text& folder) {
  const Text path = folder + outside::kPathSeparator + kCipherKeyFileName;
  std::string bytes;
  try {
    if (!outside::ReadWholeFile(path, bytes)) return kDefaultCipherKey;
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

}  // namespace qnagent::settings
