// The file store over POSIX calls: flock on a companion lock file, and
// write-fsync-rename-fsync for the atomic replacement.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <system_error>
#include <utility>

#include "outside/file_store.h"
#include "outside/settings_file.h"

namespace qnagent::outside {
namespace {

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

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string RandomSuffix() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device source;
  std::string suffix;
  for (int i = 0; i < 4; ++i) {
    uint32_t bits = source();
    for (int j = 0; j < 4; ++j, bits >>= 4) suffix += kDigits[bits & 0xF];
  }
  return suffix;
}

}  // namespace

bool ReadWholeFile(const Text& path, std::string& bytes) {
  const std::string native = ToUtf8(path);
  Descriptor file(open(native.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) {
    // A folder that is missing, or is a plain file, holds no such file either.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    Fail("read", path, errno);
  }
  bytes.clear();
  char buffer[16384];
  for (;;) {
    const ssize_t got = read(file.get(), buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      Fail("read", path, errno);
    }
    bytes.append(buffer, static_cast<size_t>(got));
  }
}

struct FileLock::Handle {
  Descriptor file;
};

FileLock::FileLock(const Text& path) : handle_(std::make_unique<Handle>()) {
  // The lock file is never removed: removing it would let a waiting writer
  // hold a lock on a file that a newcomer no longer sees.
  const std::string lock_path = ToUtf8(path) + ".lock";
  handle_->file = Descriptor(open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (!handle_->file.valid()) {
    const int error = errno;
    // Another user's lock file: flock needs no write access. When there is
    // none, the first failure is the one to report.
    if (error == EACCES) handle_->file = Descriptor(open(lock_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!handle_->file.valid()) Fail("lock", path, error);
  }
  while (flock(handle_->file.get(), LOCK_EX) != 0) {
    if (errno != EINTR) Fail("lock", path, errno);
  }
}

// Closing the descriptor releases the lock; so does the process's death.
FileLock::~FileLock() = default;

void ReplaceFileAtomically(const Text& path, std::string_view bytes) {
  std::string target = ToUtf8(path);
  struct stat info {};
  if (lstat(target.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    // Renaming over a link would replace the link; the file it names is
    // the one to replace.
    char* resolved = realpath(target.c_str(), nullptr);
    if (resolved == nullptr) Fail("write", path, errno);
    target = resolved;
    std::free(resolved);
  }
  const bool exists = stat(target.c_str(), &info) == 0;
  // Rename needs only the folder's permission; a file marked read-only is
  // honoured as it would be by writing into it.
  if (exists && access(target.c_str(), W_OK) != 0) Fail("write", path, errno);

  std::string temp_path;
  Descriptor temp;
  for (int attempt = 0; !temp.valid(); ++attempt) {
    temp_path = target + ".tmp-" + std::to_string(getpid()) + "-" + RandomSuffix();
    temp = Descriptor(open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!temp.valid() && (errno != EEXIST || attempt == 3)) Fail("write", path, errno);
  }
  const auto fail = [&](int error) {
    unlink(temp_path.c_str());
    Fail("write", path, error);
  };
  // The new file keeps the old one's permissions; failing to copy them is
  // not worth refusing the write for.
  if (exists) (void)fchmod(temp.get(), info.st_mode & 07777);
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

}  // namespace qnagent::outside
