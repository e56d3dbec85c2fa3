#ifndef QNAGENT_CLI_SETTINGS_FOLDER_H_
#define QNAGENT_CLI_SETTINGS_FOLDER_H_

#include <optional>
#include <string>

#include "qnagent/text.h"
#include "settings/cls_config.h"

namespace qnagent::cli {

// The folder whose "config.ini" the program uses, as an absolute path.
struct SettingsFolder {
  std::string path;
  // The folder may not exist yet: it is made (mode 0700) before the first
  // write.
  bool made_on_write = false;

  // The settings file in it, spelt as the platform spells paths.
  std::string FilePath() const { return ToUtf8(settings::SettingsFilePath(FromUtf8(path))); }
};

// Picks the folder, first match wins: `config_dir` (made now, mode 0700,
// when missing); $QNAGENT_CONFIG_DIR; the program's own folder when a
// "config.ini" is already there; $XDG_CONFIG_HOME/qnagent, or
// ~/.config/qnagent when that variable is unset, empty or relative.
// Raises a settings ProgramError when a folder cannot be made or no home is
// known.
SettingsFolder ChooseSettingsFolder(const std::optional<std::string>& config_dir);

// Makes `path` and any missing parent, each new one with mode 0700; a
// folder that exists keeps its mode. Raises a settings ProgramError.
void MakePrivateFolder(const std::string& path);

}  // namespace qnagent::cli

#endif  // QNAGENT_CLI_SETTINGS_FOLDER_H_
