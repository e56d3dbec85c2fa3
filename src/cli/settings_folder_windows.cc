// The settings folder on Windows: as on POSIX systems, but the last choice
// is %APPDATA%\qnagent, and a folder made here is private through its ACL
// (the user, SYSTEM and Administrators), as the user's profile is.
#include <windows.h>
// After windows.h, which they need.
#include <sddl.h>
#include <shlobj.h>

#include <string>

#include "cli/error_report.h"
#include "cli/settings_folder.h"
#include "outside/common/module_path.h"
#include "qnagent/text.h"

namespace qnagent::cli {
namespace {

std::wstring Wide(const std::string& utf8) {
  const Text text = FromUtf8(utf8);
  return std::wstring(text.begin(), text.end());
}

std::string Utf8(const std::wstring& wide) {
  return ToUtf8(TextView(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

std::string LastErrorText() { return "Windows error " + std::to_string(GetLastError()); }

std::wstring Variable(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD length =
        GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return L"";
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);
  }
}

std::wstring Absolute(const std::wstring& path) {
  const DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (length == 0) return path;
  std::wstring absolute(length, L'\0');
  const DWORD written = GetFullPathNameW(path.c_str(), length, absolute.data(), nullptr);
  if (written == 0 || written >= length) return path;
  absolute.resize(written);
  // "C:\a\" and "C:\a" are one folder; a root keeps its separator.
  while (absolute.size() > 3 && (absolute.back() == L'\\' || absolute.back() == L'/')) {
    absolute.pop_back();
  }
  return absolute;
}

std::wstring RoamingAppData() {
  PWSTR known = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &known))) folder = known;
  CoTaskMemFree(known);
  if (folder.empty()) folder = Variable(L"APPDATA");
  if (folder.empty()) {
    throw ProgramError(ErrorKind::kSettings,
                       "no application data folder is known for the settings: set APPDATA, "
                       "QNAGENT_CONFIG_DIR or use --config-dir");
  }
  return folder;
}

// The security of a new folder: full control for the user, SYSTEM and
// Administrators, passed on to what is made inside, nothing inherited from
// above.
class PrivateFolderSecurity final {
 public:
  PrivateFolderSecurity() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    LPWSTR sid = nullptr;
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
      const std::wstring sddl =
          L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + std::wstring(sid) + L")";
      ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                           &descriptor_, nullptr);
      LocalFree(sid);
    }
    CloseHandle(token);
  }
  ~PrivateFolderSecurity() { LocalFree(descriptor_); }
  PrivateFolderSecurity(const PrivateFolderSecurity&) = delete;
  PrivateFolderSecurity& operator=(const PrivateFolderSecurity&) = delete;

  // Null when the descriptor could not be made: the folder is then not
  // made at all rather than made open.
  SECURITY_ATTRIBUTES* attributes() {
    if (descriptor_ == nullptr) return nullptr;
    attributes_ = {sizeof attributes_, descriptor_, FALSE};
    return &attributes_;
  }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

void MakePrivateFolder(const std::string& path) {
  const std::wstring whole = Absolute(Wide(path));
  if (IsFolder(whole)) return;
  PrivateFolderSecurity security;
  // Each missing folder from the top down; "C:\" and "\\server\share\"
  // are there or not, never made.
  size_t start = whole.starts_with(L"\\\\") ? whole.find(L'\\', whole.find(L'\\', 2) + 1) : 2;
  while (start != std::wstring::npos && start < whole.size()) {
    const size_t end = whole.find_first_of(L"\\/", start + 1);
    const std::wstring part = whole.substr(0, end);
    start = end;
    if (part.size() <= 3 || IsFolder(part)) continue;
    SECURITY_ATTRIBUTES* attributes = security.attributes();
    if (attributes == nullptr || !CreateDirectoryW(part.c_str(), attributes)) {
      if (attributes != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) continue;
      throw ProgramError(ErrorKind::kSettings,
                         "cannot make the settings folder " + Utf8(part) + ": " + LastErrorText());
    }
  }
  if (!IsFolder(whole)) {
    throw ProgramError(ErrorKind::kSettings, "the settings folder " + path + " is not a folder");
  }
}

SettingsFolder ChooseSettingsFolder(const std::optional<std::string>& config_dir) {
  if (config_dir) {
    const std::string path = Utf8(Absolute(Wide(*config_dir)));
    MakePrivateFolder(path);
    return {path, false};
  }
  if (const std::wstring chosen = Variable(L"QNAGENT_CONFIG_DIR"); !chosen.empty()) {
    return {Utf8(Absolute(chosen)), true};
  }
  const Text own = outside::ModuleFolder();
  const Text own_file = settings::SettingsFilePath(own);
  const std::wstring own_ini(own_file.begin(), own_file.end());
  const DWORD attributes = GetFileAttributesW(own_ini.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return {ToUtf8(own), false};
  }
  return {Utf8(RoamingAppData() + L"\\qnagent"), true};
}

}  // namespace qnagent::cli
