#include "shell/m_main.h"

#include <mutex>

#include "automation/module_state.h"
#include "outside/built_in_components.h"
#include "outside/common/module_path.h"

namespace qnagent::shell {
namespace {

std::mutex override_mutex;
Text& SettingsFolderOverride() {
  // Never deleted, so threads still running during static destruction can use it.
  static Text* folder = new Text;
  return *folder;
}

}  // namespace

void SetSettingsFolderOverride(const Text& folder) {
  std::lock_guard lock(override_mutex);
  SettingsFolderOverride() = folder;
}

void Main() {
  if (automation::ModuleStarted()) return;
  outside::RegisterBuiltInComponents();
  Text folder;
  {
    std::lock_guard lock(override_mutex);
    folder = SettingsFolderOverride();
  }
  automation::SetAppPath(folder.empty() ? outside::ModuleFolder() : folder);
  // Marked last: if a step above throws, the next call runs them again.
  automation::MarkModuleStarted();
}

}  // namespace qnagent::shell
