// Placeholder until this backend lands.
#include "outside/settings_file.h"
namespace qnagent::outside {
std::shared_ptr<SettingsFile> NewSettingsFile() { return nullptr; }
}  // namespace qnagent::outside
