// The settings file component over an INI file. The text is parsed and edited
// by IniDocument; the platform's file store supplies the lock and the atomic
// replacement, so this file holds no platform code.
#include <string>

#include "outside/file_store.h"
#include "outside/ini_document.h"
#include "outside/settings_file.h"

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
    // No lock: writers replace the file by renaming, so a read sees one
    // whole version of it.
    std::string bytes;
    if (!ReadWholeFile(path_, bytes)) return default_value;
    return IniDocument(std::move(bytes)).Find(section, key).value_or(default_value);
  }

  void WriteValue(const Text& section, const Text& key, const Text& value) override {
    RequirePath("write");
    CheckWritable(section, key, value);
    // The lock spans the read as well as the replacement: another writer's
    // change between the two would otherwise be lost.
    FileLock lock(path_);
    std::string bytes;
    ReadWholeFile(path_, bytes);
    IniDocument document(std::move(bytes));
    document.Set(section, key, value);
    ReplaceFileAtomically(path_, document.Bytes());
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

  Text path_;
};

}  // namespace

AutomationError SettingsFileError(std::string_view action, const Text& path,
                                  std::string_view cause) {
  return AutomationError(static_cast<int32_t>(SettingsFailure::kFileAccess), kSettingsFileSource,
                         u"cannot " + FromUtf8(action) + u" " + path + u": " + FromUtf8(cause));
}

std::shared_ptr<SettingsFile> NewSettingsFile() { return std::make_shared<IniSettingsFile>(); }

}  // namespace qnagent::outside
