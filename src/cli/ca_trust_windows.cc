#include <windows.h>

#include <filesystem>
#include <system_error>

#include "cli/ca_trust.h"
#include "cli/usage_error.h"
#include "outside/http/tls_extra_trust_windows.h"
#include "qnagent/text.h"

namespace qnagent::cli {

void CheckCaFile(const std::string& path, const std::string& origin) {
  const auto refuse = [&](const std::string& cause) {
    throw UsageError(origin + ": cannot use " + path + ": " + cause);
  };
  const std::u16string wide = FromUtf8(path);
  HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(wide.c_str()), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    refuse(std::system_category().message(static_cast<int>(GetLastError())));
  }
  const bool regular = GetFileType(file) == FILE_TYPE_DISK &&
                       (GetFileAttributesW(reinterpret_cast<const wchar_t*>(wide.c_str())) &
                        FILE_ATTRIBUTE_DIRECTORY) == 0;
  LARGE_INTEGER size{};
  const bool measured = GetFileSizeEx(file, &size) != 0;
  CloseHandle(file);
  if (!regular) refuse("it is not a regular file");
  if (measured && size.QuadPart > kMaxCaFileBytes) {
    refuse("it is larger than " + std::to_string(kMaxCaFileBytes >> 20) + " MiB");
  }
}

void TrustCaFile(const std::string& path) {
  // Made absolute now: the component may read it from another folder.
  const std::filesystem::path typed(FromUtf8(path));
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(typed, error);
  outside::TrustAuthoritiesInFile((error ? typed : absolute).u16string());
}

}  // namespace qnagent::cli
