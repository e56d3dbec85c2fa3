#ifndef QNAGENT_CLI_PROGRAM_SETTINGS_H_
#define QNAGENT_CLI_PROGRAM_SETTINGS_H_

#include <memory>
#include <optional>
#include <string>

#include "cli/settings_folder.h"
#include "outside/settings_file/settings_file.h"
#include "settings/cls_config.h"

namespace qnagent::cli {

// What the program itself keeps in the folder's "config.ini": its own
// entries, in a section of their own ("CommandLine") that the component
// never reads, and whether an entry of the component is written there at
// all. Errors of the settings file component pass through.
class ProgramSettings final {
 public:
  explicit ProgramSettings(const SettingsFolder& folder);

  // The name of the program's one setting, as "config" takes it.
  static constexpr char kCaFileName[] = "cacert";

  // The CA file remembered for --cacert (UTF-8), or nullopt when none is.
  std::optional<std::string> CaFile();
  // Remembers `path`; an empty one forgets it.
  void SetCaFile(const std::string& path);

  // Whether `property` is written in the file, not left to its default.
  bool Holds(const settings::SettingInfo& property);

 private:
  std::shared_ptr<outside::SettingsFile> file_;
};

}  // namespace qnagent::cli

#endif  // QNAGENT_CLI_PROGRAM_SETTINGS_H_
