#ifndef QNAGENT_OUTSIDE_FILE_STORE_H_
#define QNAGENT_OUTSIDE_FILE_STORE_H_

#include <memory>
#include <string>
#include <string_view>

#include "qnagent/text.h"

namespace qnagent::outside {

// Every failure here is raised with SettingsFileError (settings_file.h):
// "cannot read|lock|write PATH: CAUSE".

// Reads the whole file at `path` into `bytes`. Returns false when the file
// does not exist; raises AutomationError naming the path for any other
// failure.
bool ReadWholeFile(const Text& path, std::string& bytes);

// An exclusive lock across processes on the file `path`, held from
// construction to destruction. It locks a companion file beside `path`
// (the file itself is replaced while locked). Raises AutomationError naming
// the path when the lock cannot be taken.
class FileLock {
 public:
  explicit FileLock(const Text& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

// Replaces the file at `path` with `bytes` so that a crash at any moment
// leaves either the old or the new file: a temporary file beside it is
// written, flushed to disk and renamed over it. A file the caller may not
// write is refused rather than replaced. Raises AutomationError naming the
// path on failure, leaving the old file intact.
void ReplaceFileAtomically(const Text& path, std::string_view bytes);

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_FILE_STORE_H_
