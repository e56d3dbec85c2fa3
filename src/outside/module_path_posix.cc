#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "outside/module_path.h"

namespace qnagent::outside {

const char16_t kPathSeparator = u'/';

Text ModuleFilePath() {
  Dl_info info{};
  // Any function of ours names the file it was loaded from: the shared
  // library, or the program when the library is linked in statically.
  if (dladdr(reinterpret_cast<void*>(&ModuleFilePath), &info) == 0 || info.dli_fname == nullptr) {
    return Text();
  }
  std::string path = info.dli_fname;
  char absolute[PATH_MAX];
  if (path.find('/') != std::string::npos && realpath(path.c_str(), absolute) != nullptr) {
    path = absolute;
  } else {
    // A bare name is how a program found on the search path appears.
    char resolved[4096];
    const ssize_t n = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
    if (n <= 0) return Text();
    path.assign(resolved, static_cast<size_t>(n));
  }
  return FromUtf8(path);
}

Text ModuleFolder() {
  const Text path = ModuleFilePath();
  const size_t slash = path.rfind(u'/');
  if (slash == Text::npos) return u".";
  if (slash == 0) return u"/";
  return path.substr(0, slash);
}

}  // namespace qnagent::outside
