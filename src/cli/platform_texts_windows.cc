#include <utility>

#include "cli/platform_texts.h"

namespace qnagent::cli {
namespace {

// What the POSIX help says, and what holds on Windows instead. A passage
// that is not found is left as it is; the Wine checks look for the results.
constexpr std::pair<const char*, const char*> kPassages[] = {
    {"keep the settings in DIR/config.ini (DIR created, mode 0700)",
     "keep the settings in DIR\\config.ini (DIR created, private to you)"},
    {"trust only the CA certificates in FILE for HTTPS",
     "trust the CA certificates in FILE too, beside the Windows store"},
    {"Settings folder: --config-dir DIR, else $QNAGENT_CONFIG_DIR, else the program's own\n"
     "folder when it holds a config.ini, else $XDG_CONFIG_HOME/qnagent (~/.config/qnagent),\n"
     "created with mode 0700 on the first write.\n",
     "Settings folder: --config-dir DIR, else %QNAGENT_CONFIG_DIR%, else the program's own\n"
     "folder when it holds a config.ini, else %APPDATA%\\qnagent, created on the first write\n"
     "with access for you, SYSTEM and Administrators only.\n"},
    {"sh (the default), fish, powershell or cmd", "powershell (the default), cmd, sh or fish"},
};

}  // namespace

std::string ForThisPlatform(std::string help) {
  for (const auto& [posix, windows] : kPassages) {
    const std::string from(posix);
    if (const size_t at = help.find(from); at != std::string::npos) {
      help.replace(at, from.size(), windows);
    }
  }
  return help;
}

std::string TrustHint() {
  return "to trust a private certificate authority, add its certificate to the Windows "
         "certificate store (certutil -addstore Root FILE) or give it with --cacert FILE (or "
         "remember it: qnagent config set cacert FILE)";
}

ExportShell DefaultExportShell() { return ExportShell::kPowerShell; }

}  // namespace qnagent::cli
