// The file store over Win32 calls: LockFileEx on a companion lock file, and
// write-flush-MoveFileExW for the atomic replacement.
#include <windows.h>

#include <string>
#include <utility>

#include "outside/file_store.h"
#include "outside/settings_file.h"
#include "outside/temporary_file_name.h"
#include "outside/wide_text.h"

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

// How long a read or a rename waits for other programs to let go of the file.
constexpr ULONGLONG kHeldWaitMilliseconds = 2000;

// Calls `attempt` (true on success, else false with GetLastError() set) until
// it succeeds, fails for a reason other than one `held` accepts, or the wait
// is over; the last error goes to `error`. Other programs hold the settings
// file only for moments: its readers, the profile API, indexers and virus
// scanners.
template <typename Attempt, typename Held>
bool RetryWhileHeld(Attempt attempt, Held held, DWORD& error) {
  const ULONGLONG start = GetTickCount64();
  for (DWORD pause = 1;; pause = pause < 64 ? pause * 2 : 64) {
    if (attempt()) return true;
    error = GetLastError();
    if (!held(error) || GetTickCount64() - start >= kHeldWaitMilliseconds) return false;
    Sleep(pause);
  }
}

// Moves `from` over `to`. While any process has `to` open, even for reading
// with every sharing mode (readers of the settings take no lock), Windows
// refuses the rename with a sharing or access error.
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

}  // namespace

bool ReadWholeFile(const Text& path, std::string& bytes) {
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

// Links on Windows need a privilege that settings folders are not given, and
// the rename below replaces a link rather than following it.
Text WriteTarget(const Text& path) { return path; }

struct FileLock::Handle {
  FileHandle file;
  OVERLAPPED region{};
};

FileLock::FileLock(const Text& path) : handle_(std::make_unique<Handle>()) {
  // The lock file is never removed: removing it would let a waiting writer
  // hold a lock on a file that a newcomer no longer sees.
  const std::wstring lock_path = WideString(path) + L".lock";
  handle_->file = FileHandle(CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle_->file.valid() && GetLastError() == ERROR_ACCESS_DENIED) {
    // A lock file this user may not write: locking needs only read access.
    handle_->file = FileHandle(CreateFileW(lock_path.c_str(), GENERIC_READ, kShareAll, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  if (!handle_->file.valid()) Fail("lock", path, GetLastError());
  // The whole range, so every process locks the same bytes. Without
  // LOCKFILE_FAIL_IMMEDIATELY the call waits for the current holder.
  if (!LockFileEx(handle_->file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD,
                  &handle_->region)) {
    Fail("lock", path, GetLastError());
  }
}

FileLock::~FileLock() {
  // Closing the handle would release the lock too; unlocking first makes the
  // release immediate rather than whenever the system gets round to it.
  UnlockFileEx(handle_->file.get(), 0, MAXDWORD, MAXDWORD, &handle_->region);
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
