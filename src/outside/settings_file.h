#ifndef QNAGENT_OUTSIDE_SETTINGS_FILE_H_
#define QNAGENT_OUTSIDE_SETTINGS_FILE_H_

#include <memory>

#include "qnagent/text.h"

namespace qnagent::outside {

// The settings file component: reads and writes "key=value" entries under
// "[Section]" headers of one INI file.
class SettingsFile {
 public:
  static constexpr char16_t kClassId[] = u"{2C8E5B17-94D0-4A3F-B6E2-5D71A0C93F22}";

  virtual ~SettingsFile() = default;

  // Binds the component to the file at `path`; nothing is read yet.
  virtual void SetPath(const Text& path) = 0;

  // The text stored under `key` in `section`, or `default_value` when the key,
  // the section or the whole file is absent. Sections and keys compare
  // without regard to letter case.
  virtual Text ReadValue(const Text& section, const Text& key, const Text& default_value) = 0;

  // Stores `value` under `key`, keeping every other line of the file. The file
  // is replaced atomically under an exclusive lock, so a crash leaves the old
  // or the new file. Raises AutomationError naming the path when it cannot.
  virtual void WriteValue(const Text& section, const Text& key, const Text& value) = 0;
};

std::shared_ptr<SettingsFile> NewSettingsFile();

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_SETTINGS_FILE_H_
