#include "cli/platform_texts.h"

namespace qnagent::cli {

std::string ForThisPlatform(std::string help) { return help; }

std::string TrustHint() {
  return "to trust a private certificate authority, give its certificate with --cacert FILE "
         "(or remember it: qnagent config set cacert FILE), set SSL_CERT_FILE=FILE, or add it "
         "to the system store (update-ca-certificates)";
}

ExportShell DefaultExportShell() { return ExportShell::kPosix; }

}  // namespace qnagent::cli
