#include "cli/platform_texts.h"

namespace qnagent::cli {

Platform ThisPlatform() { return Platform::kPosix; }

std::string TrustHint() {
  return "to trust a private certificate authority, give its certificate with --cacert FILE "
         "(or remember it: qnagent config set cacert FILE), set SSL_CERT_FILE=FILE, or add it "
         "to the system store (update-ca-certificates)";
}

}  // namespace qnagent::cli
