#include <filesystem>
#include <system_error>

#include "cli/ca_trust.h"
#include "outside/tls_extra_trust_windows.h"
#include "qnagent/text.h"

namespace qnagent::cli {

void TrustCaFile(const std::string& path) {
  // Made absolute now: the component may read it from another folder.
  const std::filesystem::path typed(FromUtf8(path));
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(typed, error);
  outside::TrustAuthoritiesInFile((error ? typed : absolute).u16string());
}

}  // namespace qnagent::cli
