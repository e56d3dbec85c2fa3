#ifndef QNAGENT_CLI_PLATFORM_TEXTS_H_
#define QNAGENT_CLI_PLATFORM_TEXTS_H_

#include <string>

namespace qnagent::cli {

enum class Platform { kPosix, kWindows };

// The platform this program was built for.
Platform ThisPlatform();

// A text of the help as it reads on POSIX systems and, where the settings
// folder, the trust store or the default shell differ, on Windows.
struct PlatformText {
  const char* posix = nullptr;
  const char* windows = nullptr;  // null: as on POSIX

  const char* On(Platform platform) const {
    return platform == Platform::kWindows && windows != nullptr ? windows : posix;
  }
};

// What to do when the server's certificate was refused: the ways to trust
// a private authority here.
std::string TrustHint();

}  // namespace qnagent::cli

#endif  // QNAGENT_CLI_PLATFORM_TEXTS_H_
