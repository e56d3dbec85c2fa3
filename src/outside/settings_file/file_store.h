#ifndef QNAGENT_OUTSIDE_SETTINGS_FILE_FILE_STORE_H_
#define QNAGENT_OUTSIDE_SETTINGS_FILE_FILE_STORE_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "outside/settings_file/settings_file.h"
#include "qnagent/text.h"

namespace qnagent::outside {

// Every failure here is raised with SettingsFileError (settings_file.h):
// "cannot read|lock|write PATH: CAUSE".

// The largest file the store reads or writes. A settings or key file is a few
// hundred bytes; anything near this is a device or a mistake, not settings.
inline constexpr size_t kMaxStoredFileBytes = size_t{16} << 20;

// The failures both backends raise alike, for `action` ("read", "write") on
// `path`.
[[noreturn]] inline void FailNotARegularFile(std::string_view action, const Text& path) {
  throw SettingsFileError(action, path, "it is not a regular file");
}
[[noreturn]] inline void FailTooLarge(std::string_view action, const Text& path) {
  throw SettingsFileError(
      action, path, "it is larger than " + std::to_string(kMaxStoredFileBytes >> 20) + " MiB");
}

// Reads the whole file at `path` into `bytes`. Returns false when the file
// does not exist. Raises naming the path for any other failure, for anything
// that is not a regular file (a folder, a FIFO, a device: refused without
// waiting on it) and for a file over kMaxStoredFileBytes. On POSIX systems it
// also raises, naming the reason, for a file, or a folder holding it, that
// another user could have planted or changed: owned by anyone but this user
// or root, or writable by group or others. A file of ordinary size costs one
// open, one read and one close, and on POSIX systems a stat of the folder and
// of the file. A file that another program holds open with no sharing
// (Windows) is waited for up to two seconds. Where a reader's open file stops
// a writer's replacement (Windows), the read takes its share of the FileLock
// of `path` when its lock file exists, waiting up to two seconds for a writer
// to finish, and reads unlocked otherwise.
bool ReadWholeFile(const Text& path, std::string& bytes);

// The file that a write to `path` changes: `path` itself, or, when it is a
// symbolic link, the file it leads to (which need not exist yet), followed
// only through links owned by the writing user or by root. Raises naming
// `path` for a link owned by anyone else, a chain of links too long, a file
// there that is not a regular file, or a file or folder that ReadWholeFile
// would not trust.
Text WriteTarget(const Text& path);

// An exclusive lock across processes on the file `path`, held from
// construction to destruction. It locks a companion file beside `path` (the
// file itself is replaced while locked), created private to its owner and
// never opened through a symbolic link. `path` should be a WriteTarget, so
// that every path leading to one file shares one lock. A lock that another
// process holds is waited for ten seconds at most; on Windows the lock also
// keeps new reads of ours out and waits for those under way. Raises naming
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

// ReadWholeFile for the holder of `held`, the FileLock of `path`: the same
// read without a reader's share of the lock, which would wait for the caller
// itself.
bool ReadWholeFile(const FileLock& held, const Text& path, std::string& bytes);

// Replaces the file at `path` (a WriteTarget, never a link) with `bytes` so
// that a crash at any moment leaves either the old or the new file: a
// temporary file beside it is written, flushed to disk and renamed over it. A
// new file is private to its owner; a replaced one keeps the permissions of
// the old one, never group or other write, and its owner when that is the
// writer or root and the writer may set it. A file the caller
// may not write is refused rather than replaced. Where the system cannot
// replace a file that another process holds open (Windows), the replacement
// waits up to two seconds for it to be closed. Raises naming the path on
// failure, leaving the old file intact.
void ReplaceFileAtomically(const Text& path, std::string_view bytes);

// Removes the temporary files that writers killed during
// ReplaceFileAtomically left beside `path`. Call it only under the FileLock
// of `path`, which no writer in the middle of a replacement can hold. Files
// that cannot be removed are left; nothing is raised.
void RemoveLeftoverTemporaryFiles(const Text& path);

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_SETTINGS_FILE_FILE_STORE_H_
