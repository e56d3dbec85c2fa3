// The component's folder on Windows: the path the loader reports for the
// module that holds this code (the DLL, not the host program that loaded it).
#include <windows.h>

#include <string>

#include "outside/common/module_path.h"

// The linker's symbol for the first byte of the module this code is linked
// into; its address is the module's handle.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace qnagent::outside {

const char16_t kPathSeparator = u'\\';

Text ModuleFilePath() {
  const HMODULE module = reinterpret_cast<HMODULE>(&__ImageBase);
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return Text();
    // A full buffer means the path may have been cut off: try a larger one.
    if (length < path.size()) {
      return Text(reinterpret_cast<const char16_t*>(path.data()), length);
    }
    if (path.size() >= 32768) return Text();
    path.resize(path.size() * 2);
  }
}

Text ModuleFolder() {
  const Text path = ModuleFilePath();
  const size_t separator = path.find_last_of(u"\\/");
  if (separator == Text::npos) return u".";
  // "C:\x.dll" lives in the drive root, which keeps its separator.
  size_t end = separator;
  if (end == 2 && path[1] == u':') end = 3;
  return path.substr(0, end);
}

}  // namespace qnagent::outside
