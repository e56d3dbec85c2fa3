#include "cli/settings_folder.h"

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "cli/error_report.h"
#include "outside/common/module_path.h"

namespace qnagent::cli {
namespace {

namespace fs = std::filesystem;

// An unset variable and an empty one look the same to callers.
std::string Variable(const char* name) {
  const char* value = getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string Absolute(const std::string& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  return error ? path : absolute.lexically_normal().string();
}

std::string HomeFolder() {
  std::string home = Variable("HOME");
  // A relative home would put the settings under whatever folder the
  // program happens to start in; it is ignored, as a relative
  // XDG_CONFIG_HOME is.
  if (!home.starts_with('/')) {
    const struct passwd* entry = getpwuid(getuid());
    home = entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
  }
  if (!home.starts_with('/')) {
    throw ProgramError(
        ErrorKind::kSettings,
        "no home folder is known for the settings: set HOME, QNAGENT_CONFIG_DIR or use "
        "--config-dir");
  }
  return home;
}

}  // namespace

void MakePrivateFolder(const std::string& path) {
  std::string made;
  const fs::path whole = fs::path(path).lexically_normal();
  // Builds the path up part by part: "/a/b" tries "/", then "/a", then "/a/b". A trailing slash
  // yields an empty last part, which is skipped.
  for (const fs::path& part : whole) {
    if (part.empty()) continue;
    made = (fs::path(made) / part).string();
    if (mkdir(made.c_str(), 0700) == 0 || errno == EEXIST) continue;
    throw ProgramError(ErrorKind::kSettings,
                       "cannot make the settings folder " + made + ": " + std::strerror(errno));
  }
  struct stat info {};
  // EEXIST also comes back when a plain file has the name, so the end result is checked here.
  if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    throw ProgramError(ErrorKind::kSettings, "the settings folder " + path + " is not a folder");
  }
}

SettingsFolder ChooseSettingsFolder(const std::optional<std::string>& config_dir) {
  if (config_dir) {
    const std::string path = Absolute(*config_dir);
    MakePrivateFolder(path);
    return {path, false};
  }
  if (const std::string chosen = Variable("QNAGENT_CONFIG_DIR"); !chosen.empty()) {
    return {Absolute(chosen), true};
  }
  // Only a folder the system named: a relative one would be the working
  // folder.
  const std::string own = ToUtf8(outside::ModuleFolder());
  std::error_code error;
  if (own.starts_with('/') && fs::exists(SettingsFolder{own}.FilePath(), error)) {
    return {own, false};
  }
  // The base folder specification ignores a relative XDG_CONFIG_HOME.
  std::string base = Variable("XDG_CONFIG_HOME");
  if (base.empty() || base.front() != '/') base = HomeFolder() + "/.config";
  return {(fs::path(base) / "qnagent").lexically_normal().string(), true};
}

}  // namespace qnagent::cli
