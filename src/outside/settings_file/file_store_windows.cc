// The file store over Win32 calls: LockFileEx on a companion lock file, shared
// by readers and exclusive for writers, and write-flush-MoveFileExW for the
// atomic replacement.
#include <windows.h>

#include <string>
#include <utility>

#include "outside/common/temporary_file_name.h"
#include "outside/settings_file/file_store.h"
#include "outside/settings_file/settings_file.h"
#include "outside/text/wide_text.h"

namespace qnagent::outside {
namespace {

// The system's text for `error`, in UTF-8, without the trailing line break.
std::string ErrorText(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::u16string text;
  if (length != 0 && buffer != nullptr) {
    text.assign(reinterpret_cast<const char16_t*>(buffer), length);
  }
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' ' ||
                           text.back() == u'.')) {
    text.pop_back();
  }
  if (text.empty()) return "error " + std::to_string(error);
  return ToUtf8(text);
}

[[noreturn]] void Fail(std::string_view action, const Text& path, DWORD error) {
  throw SettingsFileError(action, path, ErrorText(error));
}

// Owns one open file handle.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() {
    if (valid()) CloseHandle(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  FileHandle(FileHandle&& other) noexcept { std::swap(handle_, other.handle_); }
  FileHandle& operator=(FileHandle&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  // Closes now; returns GetLastError() of a failed close, 0 on success.
  DWORD CloseReportingError() {
    const BOOL closed = CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return closed ? 0 : GetLastError();
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Every sharing mode, so that a reader stops no other reader or writer from
// opening the file. A rename over it still waits until the reader closes it
// (see MoveOver).
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// How long a read or a rename waits for other programs to let go of the file,
// and a read for a writer of ours to finish.
constexpr ULONGLONG kHeldWaitMilliseconds = 2000;

// How long a writer waits for the lock. Another writer holds it for at most a
// few of the waits above (for reads under way, for the file to open, for the
// rename), so a lock held longer belongs to a process that is stuck.
constexpr ULONGLONG kLockWaitMilliseconds = 10000;

// Calls `attempt` (true on success, else false with GetLastError() set) until
// it succeeds, fails for a reason other than one `held` accepts, or
// `wait_ms` have passed; the last error goes to `error`. Other programs hold
// the settings file only for moments: the profile API, editors, indexers and
// virus scanners.
template <typename Attempt, typename Held>
bool RetryWhileHeld(Attempt attempt, Held held, DWORD& error,
                    ULONGLONG wait_ms = kHeldWaitMilliseconds) {
  const ULONGLONG start = GetTickCount64();
  for (DWORD pause = 1;; pause = pause < 64 ? pause * 2 : 64) {
    if (attempt()) return true;
    error = GetLastError();
    if (!held(error) || GetTickCount64() - start >= wait_ms) return false;
    Sleep(pause);
  }
}

// The lock file's bytes, each locked on its own. A writer holds both
// exclusively from before its read of the settings file to after the
// replacement; a reader holds kContentByte shared while it has the file open,
// so a writer never renames over a read of ours (see MoveOver). Readers pass
// through kTurnByte on their way to kContentByte and let go of it at once: a
// writer that holds it keeps new reads out while it waits for those under
// way, however closely they follow one another. Lock files are empty;
// locking past their end is allowed. Writers of earlier versions lock the
// whole range, which covers both bytes.
constexpr DWORD kTurnByte = 0;
constexpr DWORD kContentByte = 1;

bool IsLockConflict(DWORD error) { return error == ERROR_LOCK_VIOLATION; }

// Tries once to lock `byte` of `file`; another handle's conflicting lock
// fails it with ERROR_LOCK_VIOLATION. Never waits inside the system call, so
// that every wait has a deadline (RetryWhileHeld).
bool TryLockByte(HANDLE file, DWORD byte, bool exclusive) {
  OVERLAPPED at{};
  at.Offset = byte;
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  return LockFileEx(file, flags, 0, 1, 0, &at) != FALSE;
}

// Locks `byte`, retrying while another handle holds it, for up to `wait_ms`.
bool LockByte(HANDLE file, DWORD byte, bool exclusive, ULONGLONG wait_ms, DWORD& error) {
  return RetryWhileHeld([&] { return TryLockByte(file, byte, exclusive); }, IsLockConflict, error,
                        wait_ms);
}

void UnlockByte(HANDLE file, DWORD byte) {
  OVERLAPPED at{};
  at.Offset = byte;
  UnlockFileEx(file, 0, 1, 0, &at);
}

std::wstring LockPath(const Text& path) { return WideString(path) + L".lock"; }

// Moves `from` over `to`. While any process has `to` open, even for reading
// with every sharing mode, Windows (and Wine, even with FILE_SHARE_DELETE)
// refuses the rename with a sharing or access error. Readers of ours have it
// closed while a writer holds the lock; this waits for the programs that take
// no lock.
bool MoveOver(const std::wstring& from, const std::wstring& to, DWORD& error) {
  return RetryWhileHeld(
      [&] {
        return MoveFileExW(from.c_str(), to.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
      },
      [](DWORD code) {
        return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ||
               code == ERROR_LOCK_VIOLATION;
      },
      error);
}

// Opens `path` for reading, sharing everything; a program that holds it with
// no sharing at all (a writer of its own) is waited for.
FileHandle OpenForReading(const std::wstring& path, DWORD& error) {
  FileHandle file;
  RetryWhileHeld(
      [&] {
        file = FileHandle(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        return file.valid();
      },
      [](DWORD code) { return code == ERROR_SHARING_VIOLATION; }, error);
  return file;
}

// A reader's share of the lock of one settings file, held from construction
// to destruction when it can be had. The lock file is opened, never created:
// a reader may have no right to create files in the folder, and a file that
// no writer of ours has written has none to wait for. Without the lock (no
// lock file, no access to it, a writer that keeps its turn past the wait),
// the read goes ahead unlocked, which is safe because replacements are
// atomic: only a writer may then have to retry its rename.
class ReadLock {
 public:
  explicit ReadLock(const Text& path) {
    file_ = FileHandle(CreateFileW(LockPath(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_.valid()) return;
    DWORD error = 0;
    const ULONGLONG start = GetTickCount64();
    // Anything but a file (a folder, a device) fails to lock and is left alone.
    if (!LockByte(file_.get(), kTurnByte, false, kHeldWaitMilliseconds, error)) {
      file_ = FileHandle();
      return;
    }
    const ULONGLONG spent = GetTickCount64() - start;
    locked_ = LockByte(file_.get(), kContentByte, false,
                       spent < kHeldWaitMilliseconds ? kHeldWaitMilliseconds - spent : 0, error);
    UnlockByte(file_.get(), kTurnByte);
    if (!locked_) file_ = FileHandle();
  }
  ~ReadLock() {
    if (locked_) UnlockByte(file_.get(), kContentByte);
  }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;

 private:
  FileHandle file_;
  bool locked_ = false;
};

// ReadWholeFile without taking any lock. The file is closed when this
// returns, before a caller lets go of its lock.
bool ReadWholeFileUnlocked(const Text& path, std::string& bytes) {
  DWORD error = 0;
  FileHandle file = OpenForReading(WideString(path), error);
  if (!file.valid()) {
    // A missing folder holds no such file either.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
    Fail("read", path, error);
  }
  if (GetFileType(file.get()) != FILE_TYPE_DISK) FailNotARegularFile("read", path);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) Fail("read", path, GetLastError());
  if (static_cast<uint64_t>(size.QuadPart) > kMaxStoredFileBytes) FailTooLarge("read", path);
  bytes.clear();
  char buffer[16384];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
      Fail("read", path, GetLastError());
    }
    if (got == 0) return true;
    // The file may have grown since it was measured.
    if (bytes.size() + got > kMaxStoredFileBytes) FailTooLarge("read", path);
    bytes.append(buffer, got);
  }
}

}  // namespace

bool ReadWholeFile(const Text& path, std::string& bytes) {
  // Declared first, so released last: Wine refuses a writer's rename while
  // any handle to the file is open, so the file must be closed by then.
  const ReadLock lock(path);
  return ReadWholeFileUnlocked(path, bytes);
}

bool ReadWholeFile(const FileLock& /*held*/, const Text& path, std::string& bytes) {
  return ReadWholeFileUnlocked(path, bytes);
}

// Links on Windows need a privilege that settings folders are not given, and
// the rename below replaces a link rather than following it.
Text WriteTarget(const Text& path) { return path; }

struct FileLock::Handle {
  FileHandle file;
};

FileLock::FileLock(const Text& path) : handle_(std::make_unique<Handle>()) {
  // The lock file is never removed: removing it would let a waiting writer
  // hold a lock on a file that a newcomer no longer sees.
  const std::wstring lock_path = LockPath(path);
  handle_->file = FileHandle(CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle_->file.valid() && GetLastError() == ERROR_ACCESS_DENIED) {
    // A lock file this user may not write: locking needs only read access.
    handle_->file = FileHandle(CreateFileW(lock_path.c_str(), GENERIC_READ, kShareAll, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  if (!handle_->file.valid()) Fail("lock", path, GetLastError());
  const HANDLE file = handle_->file.get();
  if (GetFileType(file) != FILE_TYPE_DISK) {
    throw SettingsFileError("lock", path, "its lock file is not a regular file");
  }
  // The turn first, so that no new read starts while this waits for the
  // reads under way.
  const ULONGLONG start = GetTickCount64();
  DWORD error = 0;
  if (LockByte(file, kTurnByte, true, kLockWaitMilliseconds, error)) {
    const ULONGLONG spent = GetTickCount64() - start;
    if (LockByte(file, kContentByte, true,
                 spent < kLockWaitMilliseconds ? kLockWaitMilliseconds - spent : 0, error)) {
      return;
    }
    UnlockByte(file, kTurnByte);
  }
  if (IsLockConflict(error)) {
    throw SettingsFileError("lock", path,
                            "another process has held its lock for " +
                                std::to_string(kLockWaitMilliseconds / 1000) + " s");
  }
  Fail("lock", path, error);
}

FileLock::~FileLock() {
  // Closing the handle would release the lock too; unlocking first makes the
  // release immediate rather than whenever the system gets round to it.
  UnlockByte(handle_->file.get(), kContentByte);
  UnlockByte(handle_->file.get(), kTurnByte);
}

void ReplaceFileAtomically(const Text& path, std::string_view bytes) {
  const std::wstring target = WideString(path);
  if (bytes.size() > kMaxStoredFileBytes) FailTooLarge("write", path);
  // Renaming over a read-only file would succeed where writing into it
  // fails; the mark is honoured as a refusal.
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    Fail("write", path, ERROR_ACCESS_DENIED);
  }
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    Fail("write", path, ERROR_ACCESS_DENIED);
  }

  std::wstring temp_path;
  FileHandle temp;
  for (int attempt = 0; !temp.valid(); ++attempt) {
    temp_path = WideString(TemporaryFileName(path, GetCurrentProcessId()));
    temp = FileHandle(CreateFileW(temp_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!temp.valid()) {
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_EXISTS || attempt == 3) Fail("write", path, error);
    }
  }
  const auto fail = [&](DWORD error) {
    temp = FileHandle();
    DeleteFileW(temp_path.c_str());
    Fail("write", path, error);
  };
  if (!WriteAll(temp.get(), bytes)) fail(GetLastError());
  // The data must be on disk before the rename makes it the file.
  if (!FlushFileBuffers(temp.get())) fail(GetLastError());
  if (const DWORD error = temp.CloseReportingError(); error != 0) fail(error);
  if (DWORD error = 0; !MoveOver(temp_path, target, error)) fail(error);
}

void RemoveLeftoverTemporaryFiles(const Text& path) {
  const std::wstring target = WideString(path);
  const size_t slash = target.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? L"" : target.substr(0, slash + 1);
  const Text base = path.substr(slash == std::wstring::npos ? 0 : slash + 1);
  // The pattern only narrows the search (its "?" may also match nothing);
  // each name found is checked in full.
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((target + L".tmp-*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const Text name(reinterpret_cast<const char16_t*>(found.cFileName));
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsTemporaryFileName(name, base)) {
      DeleteFileW((folder + found.cFileName).c_str());
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

}  // namespace qnagent::outside
