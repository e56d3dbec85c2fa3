// The settings file component over an INI file. The text is parsed and edited
// by IniDocument; the platform's file store supplies the lock and the atomic
// replacement, so this file holds no platform code.
#include <optional>
#include <string>

#include "outside/settings_file/file_store.h"
#include "outside/settings_file/ini_document.h"
#include "outside/settings_file/settings_file.h"

namespace qnagent::outside {
namespace {

bool HasLineBreak(const Text& text) { return text.find_first_of(u"\r\n") != Text::npos; }

AutomationError Refused(const Text& path, std::string_view reason) {
  return AutomationError(static_cast<int32_t>(SettingsFailure::kTextRefused), kSettingsFileSource,
                         u"cannot write " + path + u": " + FromUtf8(reason));
}

class IniSettingsFile final : public SettingsFile {
 public:
  void SetPath(const Text& path) override { path_ = path; }

  Text ReadValue(const Text& section, const Text& key, const Text& default_value) override {
    RequirePath("read");
    // Writers replace the file by renaming, so a read sees one whole version
    // of it; the store coordinates with them only where the system needs it.
    std::string bytes;
    if (!ReadWholeFile(path_, bytes)) return default_value;
    // The file is read every time, so a change takes effect at once; only
    // its parse is skipped when the bytes and the names asked for are those
    // of the last read (a login reads one setting before each post).
    if (last_read_ && last_read_->bytes == bytes && last_read_->section == section &&
        last_read_->key == key) {
      return last_read_->value.value_or(default_value);
    }
    if (bytes.size() > kRememberedFileBytes) {
      last_read_.reset();
      return IniDocument(std::move(bytes)).Find(section, key).value_or(default_value);
    }
    std::optional<Text> value = IniDocument(bytes).Find(section, key);
    last_read_ = LastRead{std::move(bytes), section, key, value};
    return std::move(value).value_or(default_value);
  }

  void WriteValue(const Text& section, const Text& key, const Text& value) override {
    const SettingsEntry entry{section, key, value};
    WriteValues({&entry, 1});
  }

  void WriteValues(std::span<const SettingsEntry> entries) override {
    RequirePath("write");
    for (const SettingsEntry& entry : entries) CheckWritable(entry.section, entry.key, entry.value);
    // Every path to one file shares one lock: the lock is taken beside the
    // file really written, not beside a link to it.
    const Text target = WriteTarget(path_);
    // The lock spans the read as well as the replacement: another writer's
    // change between the two would otherwise be lost.
    FileLock lock(target);
    RemoveLeftoverTemporaryFiles(target);
    std::string bytes;
    ReadWholeFile(lock, target, bytes);
    IniDocument document(std::move(bytes));
    // Rewriting such a file would turn what other programs wrote into
    // something else; it is left for a person to look at.
    if (const std::string_view fault = document.Fault(); !fault.empty()) {
      throw AutomationError(static_cast<int32_t>(SettingsFailure::kNotText), kSettingsFileSource,
                            u"cannot write " + target + u": " + FromUtf8(fault));
    }
    for (const SettingsEntry& entry : entries) document.Set(entry.section, entry.key, entry.value);
    ReplaceFileAtomically(target, document.Bytes());
  }

 private:
  void RequirePath(std::string_view action) const {
    if (path_.empty()) {
      throw AutomationError(static_cast<int32_t>(SettingsFailure::kFileAccess), kSettingsFileSource,
                            u"cannot " + FromUtf8(action) + u" settings: no file path was set");
    }
  }

  // Text that the file's line structure cannot carry would turn into other
  // lines or another key when read back, so it is refused before anything
  // is touched.
  void CheckWritable(const Text& section, const Text& key, const Text& value) const {
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) {
      throw Refused(path_, "a section, key or value holds a line break");
    }
    if (section.find(u']') != Text::npos) throw Refused(path_, "a section name holds \"]\"");
    if (key.find(u'=') != Text::npos) throw Refused(path_, "a key holds \"=\"");
    const size_t first = key.find_first_not_of(u" \t");
    if (first == Text::npos) throw Refused(path_, "the key is empty");
    if (key[first] == u';' || key[first] == u'#' || key[first] == u'[') {
      throw Refused(path_, "a key starts with \";\", \"#\" or \"[\"");
    }
  }

  // A file up to this size is remembered with the answer read from it.
  static constexpr size_t kRememberedFileBytes = 16 * 1024;
  struct LastRead {
    std::string bytes;
    Text section;
    Text key;
    std::optional<Text> value;
  };

  Text path_;
  std::optional<LastRead> last_read_;
};

}  // namespace

AutomationError SettingsFileError(std::string_view action, const Text& path,
                                  std::string_view cause) {
  return AutomationError(static_cast<int32_t>(SettingsFailure::kFileAccess), kSettingsFileSource,
                         u"cannot " + FromUtf8(action) + u" " + path + u": " + FromUtf8(cause));
}

std::shared_ptr<SettingsFile> NewSettingsFile() { return std::make_shared<IniSettingsFile>(); }

}  // namespace qnagent::outside
