#include "cli/platform_texts.h"

namespace qnagent::cli {

Platform ThisPlatform() { return Platform::kWindows; }

std::string TrustHint() {
  return "to trust a private certificate authority, add its certificate to the Windows "
         "certificate store (certutil -addstore Root FILE) or give it with --cacert FILE (or "
         "remember it: qnagent config set cacert FILE)";
}

}  // namespace qnagent::cli
