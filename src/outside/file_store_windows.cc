// The file store over Win32 calls: LockFileEx on a companion lock file, and
// write-flush-MoveFileExW for the atomic replacement.
#include <windows.h>

#include <random>
#include <string>
#include <utility>

#include "outside/file_store.h"
#include "outside/settings_file.h"

namespace qnagent::outside {
namespace {

std::wstring Wide(const Text& text) {
  return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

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

// Every sharing mode: readers must not stop a writer from renaming a new
// version over the file, nor the other way round.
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

std::wstring RandomSuffix() {
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  std::random_device source;
  std::wstring suffix;
  for (int i = 0; i < 4; ++i) {
    uint32_t bits = source();
    for (int j = 0; j < 4; ++j, bits >>= 4) suffix += kDigits[bits & 0xF];
  }
  return suffix;
}

}  // namespace

bool ReadWholeFile(const Text& path, std::string& bytes) {
  FileHandle file(CreateFileW(Wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    // A missing folder holds no such file either.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
    Fail("read", path, error);
  }
  bytes.clear();
  char buffer[16384];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
      Fail("read", path, GetLastError());
    }
    if (got == 0) return true;
    bytes.append(buffer, got);
  }
}

struct FileLock::Handle {
  FileHandle file;
  OVERLAPPED region{};
};

FileLock::FileLock(const Text& path) : handle_(std::make_unique<Handle>()) {
  // The lock file is never removed: removing it would let a waiting writer
  // hold a lock on a file that a newcomer no longer sees.
  const std::wstring lock_path = Wide(path) + L".lock";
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
  const std::wstring target = Wide(path);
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
    temp_path = target + L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" + RandomSuffix();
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
  if (!MoveFileExW(temp_path.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    fail(GetLastError());
  }
}

}  // namespace qnagent::outside
