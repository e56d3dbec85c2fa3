#ifndef QNAGENT_OUTSIDE_SETTINGS_FILE_SETTINGS_FILE_H_
#define QNAGENT_OUTSIDE_SETTINGS_FILE_SETTINGS_FILE_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "qnagent/automation_error.h"
#include "qnagent/text.h"

namespace qnagent::outside {

// The source every error of the settings file component carries.
inline constexpr char16_t kSettingsFileSource[] = u"QNAGENT.SettingsFile";

// Error numbers of the settings file component.
enum class SettingsFailure : int32_t {
  kFileAccess = 1101,   // no path set; the file or its folder cannot be read, locked or written
  kTextRefused = 1102,  // a section, key or value that would alter the file's line structure
  kNotText = 1103,      // a file not valid in its own encoding, which is never rewritten
};

// kFileAccess with the description "cannot ACTION PATH: CAUSE" (for example
// "cannot write /x/config.ini: Permission denied"); the file store backends
// raise their failures with it.
AutomationError SettingsFileError(std::string_view action, const Text& path,
                                  std::string_view cause);

// One value to store: `value` under `key` in `section`.
struct SettingsEntry {
  Text section;
  Text key;
  Text value;
};

// The settings file component: reads and writes "key=value" entries under
// "[Section]" headers of one INI file, in the format IniDocument describes
// (UTF-8 or UTF-16 with a byte order mark, else the local code page; LF or
// CRLF lines; ";" and "#" comments; one pair of enclosing quotes dropped
// from a value). Section and key names compare without regard to ASCII
// letter case; blanks around names and values are not part of them. Nothing
// is cached: every call reads the file, without a lock (writers replace it
// whole, so a read sees one version).
class SettingsFile {
 public:
  static constexpr char16_t kClassId[] = u"{2C8E5B17-94D0-4A3F-B6E2-5D71A0C93F22}";

  virtual ~SettingsFile() = default;

  // Binds the component to the file at `path`; nothing is read yet.
  virtual void SetPath(const Text& path) = 0;

  // The text stored under `key` in `section`, or `default_value` when the key,
  // the section or the whole file is absent. Raises kFileAccess naming the
  // path when the file exists but cannot be read.
  virtual Text ReadValue(const Text& section, const Text& key, const Text& default_value) = 0;

  // Stores `value` under `key`, keeping every other byte of the file. The file
  // is replaced atomically under an exclusive lock, so a crash leaves the old
  // or the new file and concurrent writers lose nothing. Raises kTextRefused
  // for a line break in any argument, "=" in `key`, "]" in `section` or a key
  // that is empty or starts with ";", "#" or "["; kNotText naming the path,
  // the file left as it is, when it is not valid in its own encoding (see
  // IniDocument::Fault); kFileAccess naming the path when the file cannot be
  // written (missing or read-only folder, read-only file).
  virtual void WriteValue(const Text& section, const Text& key, const Text& value) = 0;

  // Stores every entry, in order, as one change: one lock, one atomic
  // replacement, so another reader or writer sees all of them or none. Raises
  // as WriteValue does, before anything is written when any entry is
  // refused.
  virtual void WriteValues(std::span<const SettingsEntry> entries) = 0;
};

std::shared_ptr<SettingsFile> NewSettingsFile();

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_SETTINGS_FILE_SETTINGS_FILE_H_
