// The file store over POSIX calls: flock on a companion lock file, and
// write-fsync-rename-fsync for the atomic replacement.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "outside/common/temporary_file_name.h"
#include "outside/settings_file/file_store.h"
#include "outside/settings_file/settings_file.h"

namespace qnagent::outside {
namespace {

// Links followed from one path before giving up, as the kernel does.
constexpr int kMaxLinks = 40;

// How long a writer waits for another to let go of the lock. A write holds
// it for milliseconds, or for as long as a slow disk takes to flush.
constexpr std::chrono::seconds kLockWait{10};

[[noreturn]] void Fail(std::string_view action, const Text& path, int error) {
  throw SettingsFileError(action, path, std::generic_category().message(error));
}

// Owns one open file descriptor.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and returns close()'s errno, 0 on success: a failed close can
  // mean written data never reached the file.
  int CloseReportingError() {
    const int result = close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

ssize_t ReadAt(int fd, char* buffer, size_t size, off_t offset) {
  ssize_t got;
  do {
    got = pread(fd, buffer, size, offset);
  } while (got < 0 && errno == EINTR);
  return got;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool OwnedByThisUserOrRoot(const struct stat& info) {
  return info.st_uid == geteuid() || info.st_uid == 0;
}

// Refuses, as `action` on `path`, the settings file or key file described by
// `info`, or with `folder` named the folder holding it, when another user
// could have planted or changed it: owned by anyone but this user or root,
// or writable by group or others. A sticky folder such as /tmp is refused
// too: others may still create the file there before this user does. What
// lies above the folder is not judged, so settings may live below any
// folder.
void RequireTrusted(std::string_view action, const Text& path, const struct stat& info,
                    const std::string& folder = "") {
  const std::string what = folder.empty() ? "it" : "its folder " + folder;
  if (!OwnedByThisUserOrRoot(info)) {
    throw SettingsFileError(
        action, path, what + " belongs to another user (uid " + std::to_string(info.st_uid) + ")");
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    throw SettingsFileError(action, path, "group or others may write " + what);
  }
}

// RequireTrusted for the folder that holds `file`. A folder that cannot be
// looked at is left for the open or the write in it to report.
void RequireTrustedFolder(std::string_view action, const Text& path, const std::string& file) {
  const std::string folder = FolderOf(file);
  struct stat info {};
  if (stat(folder.c_str(), &info) == 0) RequireTrusted(action, path, info, folder);
}

}  // namespace

bool ReadWholeFile(const Text& path, std::string& bytes) {
  const std::string native = ToUtf8(path);
  RequireTrustedFolder("read", path, native);
  // Without blocking: opening a FIFO would otherwise wait for a writer.
  Descriptor file(open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file.valid()) {
    // A folder that is missing, or is a plain file, holds no such file either.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    Fail("read", path, errno);
  }
  // Measured on the open file, which cannot be swapped for another between
  // the check and the read.
  struct stat info {};
  if (fstat(file.get(), &info) != 0) Fail("read", path, errno);
  if (S_ISDIR(info.st_mode)) Fail("read", path, EISDIR);
  if (!S_ISREG(info.st_mode)) FailNotARegularFile("read", path);
  if (static_cast<uint64_t>(info.st_size) > kMaxStoredFileBytes) FailTooLarge("read", path);
  RequireTrusted("read", path, info);
  bytes.clear();
  char buffer[16384];
  for (;;) {
    const ssize_t more =
        ReadAt(file.get(), buffer, sizeof buffer, static_cast<off_t>(bytes.size()));
    if (more < 0) Fail("read", path, errno);
    // The file may have grown since it was measured.
    if (bytes.size() + static_cast<size_t>(more) > kMaxStoredFileBytes) FailTooLarge("read", path);
    bytes.append(buffer, static_cast<size_t>(more));
    // A regular file reads short only at its end: a file of ordinary size
    // costs one read.
    if (static_cast<size_t>(more) < sizeof buffer) return true;
  }
}

// Readers take no lock here: a rename replaces a file that is open.
bool ReadWholeFile(const FileLock& /*held*/, const Text& path, std::string& bytes) {
  return ReadWholeFile(path, bytes);
}

Text WriteTarget(const Text& path) {
  std::string current = ToUtf8(path);
  for (int links = 0;; ++links) {
    // The link itself, opened once: its owner and its target are read from
    // the same object, which cannot be swapped in between.
    Descriptor entry(open(current.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    // Nothing there (yet), or nothing reachable: the write itself reports it.
    if (!entry.valid()) {
      RequireTrustedFolder("write", path, current);
      return FromUtf8(current);
    }
    struct stat info {};
    if (fstat(entry.get(), &info) != 0) Fail("write", path, errno);
    if (!S_ISLNK(info.st_mode)) {
      // Refused before a lock file is made beside it (in /dev, say).
      if (!S_ISREG(info.st_mode)) FailNotARegularFile("write", path);
      RequireTrustedFolder("write", path, current);
      RequireTrusted("write", path, info);
      return FromUtf8(current);
    }
    if (links == kMaxLinks) Fail("write", path, ELOOP);
    // A link planted by another user in a folder they can write would
    // otherwise turn this write against any file this user may change.
    if (!OwnedByThisUserOrRoot(info)) {
      throw SettingsFileError("write", path, "it is a symbolic link owned by another user");
    }
    char target[PATH_MAX];
    const ssize_t length = readlinkat(entry.get(), "", target, sizeof target);
    if (length < 0) Fail("write", path, errno);
    if (static_cast<size_t>(length) == sizeof target) Fail("write", path, ENAMETOOLONG);
    std::string next(target, static_cast<size_t>(length));
    current = next.starts_with('/') ? next : FolderOf(current) + "/" + next;
  }
}

struct FileLock::Handle {
  Descriptor file;
};

FileLock::FileLock(const Text& path) : handle_(std::make_unique<Handle>()) {
  // The lock file is never removed: removing it would let a waiting writer
  // hold a lock on a file that a newcomer no longer sees.
  const std::string native = ToUtf8(path);
  const std::string lock_path = native + ".lock";
  constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  // Private to its maker, whatever the settings file's mode: only the owner
  // of a trusted settings folder (or root) writes in it.
  handle_->file = Descriptor(open(lock_path.c_str(), O_RDWR | O_CREAT | O_EXCL | kFlags, 0600));
  if (!handle_->file.valid() && errno == EEXIST) {
    handle_->file = Descriptor(open(lock_path.c_str(), O_RDWR | kFlags));
    // Another user's lock file: flock needs no write access. When there is
    // none, the first failure is the one to report.
    if (!handle_->file.valid() && errno == EACCES) {
      handle_->file = Descriptor(open(lock_path.c_str(), O_RDONLY | kFlags));
      if (!handle_->file.valid()) errno = EACCES;
    }
  }
  if (!handle_->file.valid()) {
    if (errno == ELOOP) {
      throw SettingsFileError("lock", path, "its lock file is a symbolic link");
    }
    Fail("lock", path, errno);
  }
  struct stat info {};
  if (fstat(handle_->file.get(), &info) != 0) Fail("lock", path, errno);
  if (!S_ISREG(info.st_mode)) {
    throw SettingsFileError("lock", path, "its lock file is not a regular file");
  }
  // Another process may hold the lock for as long as it likes (`flock -s`
  // from a shell, or a writer stopped in a debugger), so it is asked for
  // again at growing intervals until the deadline instead of waited for.
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  for (auto pause = std::chrono::milliseconds(1);;
       pause = std::min(pause * 2, std::chrono::milliseconds(16))) {
    if (flock(handle_->file.get(), LOCK_EX | LOCK_NB) == 0) return;
    if (errno != EWOULDBLOCK && errno != EINTR) Fail("lock", path, errno);
    if (std::chrono::steady_clock::now() >= deadline) {
      throw SettingsFileError(
          "lock", path,
          "another program has held its lock file " + lock_path + " for " +
              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kLockWait).count()) +
              " seconds");
    }
    std::this_thread::sleep_for(pause);
  }
}

// Closing the descriptor releases the lock; so does the process's death.
FileLock::~FileLock() = default;

void ReplaceFileAtomically(const Text& path, std::string_view bytes) {
  const std::string target = ToUtf8(path);
  if (bytes.size() > kMaxStoredFileBytes) FailTooLarge("write", path);
  struct stat info {};
  const bool exists = lstat(target.c_str(), &info) == 0;
  if (exists && !S_ISREG(info.st_mode)) FailNotARegularFile("write", path);
  // Rename needs only the folder's permission; a file marked read-only is
  // honoured as it would be by writing into it.
  if (exists && access(target.c_str(), W_OK) != 0) Fail("write", path, errno);

  std::string temp_path;
  Descriptor temp;
  for (int attempt = 0; !temp.valid(); ++attempt) {
    temp_path = ToUtf8(TemporaryFileName(path, static_cast<uint64_t>(getpid())));
    temp = Descriptor(
        open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!temp.valid() && (errno != EEXIST || attempt == 3)) Fail("write", path, errno);
  }
  const auto fail = [&](int error) {
    unlink(temp_path.c_str());
    Fail("write", path, error);
  };
  // The new file keeps the old one's owner and permissions, in that order
  // (a change of owner clears set-id bits), but only an owner trusted with
  // the settings (this user or root): handing root's secrets to the owner of
  // a planted file is what must never happen. Only root may give a file
  // away, so for others this keeps at most the group; not worth refusing the
  // write for. Group and others never gain the right to write it.
  if (exists) {
    if (OwnedByThisUserOrRoot(info)) (void)!fchown(temp.get(), info.st_uid, info.st_gid);
    (void)fchmod(temp.get(), info.st_mode & 07777 & ~mode_t{S_IWGRP | S_IWOTH});
  }
  if (!WriteAll(temp.get(), bytes)) fail(errno);
  if (fsync(temp.get()) != 0) fail(errno);
  if (const int error = temp.CloseReportingError(); error != 0) fail(error);
  if (rename(temp_path.c_str(), target.c_str()) != 0) fail(errno);

  // The rename becomes durable once the folder is flushed. A folder that
  // cannot be opened or flushed (some file systems refuse) leaves the new
  // file in place, so the write has still happened and is not reported as
  // failed.
  Descriptor folder(open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) (void)fsync(folder.get());
}

void RemoveLeftoverTemporaryFiles(const Text& path) {
  const std::string target = ToUtf8(path);
  const Text base = FromUtf8(NameOf(target));
  DIR* folder = opendir(FolderOf(target).c_str());
  if (folder == nullptr) return;
  while (const dirent* entry = readdir(folder)) {
    if (IsTemporaryFileName(FromUtf8(entry->d_name), base)) {
      (void)unlinkat(dirfd(folder), entry->d_name, 0);
    }
  }
  closedir(folder);
}

}  // namespace qnagent::outside
