#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "outside/common/module_path.h"

namespace qnagent::outside {
namespace {

// The running program's file as the kernel knows it. Unlike argv[0], which
// whoever starts the program chooses (`exec -a /tmp/x/qnagent`), it cannot
// name another folder.
std::string ProgramFile() {
  char resolved[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", resolved, sizeof resolved);
  if (n <= 0 || static_cast<size_t>(n) == sizeof resolved) return std::string();
  return std::string(resolved, static_cast<size_t>(n));
}

}  // namespace

const char16_t kPathSeparator = u'/';

Text ModuleFilePath() {
  Dl_info info{};
  link_map* map = nullptr;
  // Any function of ours names the object it was loaded from: the shared
  // library, or the program when the library is linked in statically.
  if (dladdr1(reinterpret_cast<void*>(&ModuleFilePath), &info, reinterpret_cast<void**>(&map),
              RTLD_DL_LINKMAP) == 0 ||
      map == nullptr) {
    return Text();
  }
  // The program's own entry has no name; the loader would offer argv[0]
  // in its place.
  if (map->l_name == nullptr || map->l_name[0] == '\0') return FromUtf8(ProgramFile());
  // A library's name is the path the loader opened it by.
  char absolute[PATH_MAX];
  if (realpath(map->l_name, absolute) == nullptr) return Text();
  return FromUtf8(absolute);
}

Text ModuleFolder() {
  const Text path = ModuleFilePath();
  const size_t slash = path.rfind(u'/');
  if (slash == Text::npos) return u".";
  if (slash == 0) return u"/";
  return path.substr(0, slash);
}

}  // namespace qnagent::outside
