#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <system_error>

#include "cli/child_process.h"
#include "cli/password_source.h"
#include "qnagent/text.h"

namespace qnagent::cli {
namespace {

std::wstring Wide(const std::string& text) {
  const std::u16string wide = FromUtf8(text);
  return std::wstring(wide.begin(), wide.end());
}

// One argument as the C runtime's parser reads it back: quoted when it
// holds a blank or a quote, each quote and the backslashes before it
// escaped.
std::wstring Quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring quoted = L"\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    for (; i < argument.size() && argument[i] == L'\\'; ++i) ++backslashes;
    if (i == argument.size()) {
      quoted.append(backslashes * 2, L'\\');
      break;
    }
    if (argument[i] == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    quoted.push_back(argument[i]);
  }
  quoted.push_back(L'"');
  return quoted;
}

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

// A variable's name: up to the first "=" after the first character, as
// the hidden "=C:=C:\..." entries start with one.
std::wstring NameOf(const std::wstring& entry) { return entry.substr(0, entry.find(L'=', 1)); }

// This process's environment with `variables` in place, sorted by name
// without regard to case as CreateProcess wants it, as one block.
std::wstring EnvironmentBlock(const std::vector<std::pair<std::string, std::string>>& variables) {
  std::vector<std::wstring> entries;
  if (wchar_t* strings = GetEnvironmentStringsW(); strings != nullptr) {
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      const std::wstring text(entry);
      const bool replaced = std::any_of(variables.begin(), variables.end(), [&](const auto& v) {
        return Upper(NameOf(text)) == Upper(Wide(v.first));
      });
      if (!replaced) entries.push_back(text);
    }
    FreeEnvironmentStringsW(strings);
  }
  for (const auto& [name, value] : variables) entries.push_back(Wide(name + "=" + value));
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return Upper(NameOf(a)) < Upper(NameOf(b));
  });
  std::wstring block;
  for (std::wstring& entry : entries) {
    block += entry;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

}  // namespace

ChildOutcome RunChildProcess(const std::vector<std::string>& command,
                             const std::vector<std::pair<std::string, std::string>>& variables) {
  std::wstring line;
  for (const std::string& word : command) line += (line.empty() ? L"" : L" ") + Quoted(Wide(word));
  std::wstring environment = EnvironmentBlock(variables);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                     environment.data(), nullptr, &startup, &process);
  const DWORD error = GetLastError();
  // The five values are credentials: no copy of them outlives the start.
  SecureZeroMemory(environment.data(), environment.size() * sizeof(wchar_t));
  if (!started) {
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return {missing ? 127 : 126, "cannot run " + command[0] + ": " +
                                     std::system_category().message(static_cast<int>(error))};
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  return {static_cast<int>(status), ""};
}

}  // namespace qnagent::cli
