#include "settings/cipher_key.h"

#include <filesystem>
#include <fstream>
#include <string>

#include "outside/module_path.h"

namespace qnagent::settings {
namespace {

// A deployment setting's shipped value, not a secret of the logic: a file
// beside the settings overrides it.
constexpr char16_t kDefaultCipherKey[] = u"TeQuRiVa";

}  // namespace

Text CipherKey(const Text& folder) {
  const Text path = folder + outside::kPathSeparator + kCipherKeyFileName;
  std::ifstream file(std::filesystem::path(path), std::ios::binary);
  std::string line;
  if (!file || !std::getline(file, line)) return kDefaultCipherKey;
  if (line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
  const auto first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos) return kDefaultCipherKey;
  const auto last = line.find_last_not_of(" \t\r");
  return FromUtf8(line.substr(first, last - first + 1));
}

}  // namespace qnagent::settings
