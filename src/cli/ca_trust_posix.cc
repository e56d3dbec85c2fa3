#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "cli/ca_trust.h"
#include "cli/usage_error.h"

namespace qnagent::cli {

void CheckCaFile(const std::string& path, const std::string& origin) {
  const auto refuse = [&](const std::string& cause) {
    throw UsageError(origin + ": cannot use " + path + ": " + cause);
  };
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) refuse(std::strerror(errno));
  struct stat info {};
  const int measured = fstat(fd, &info);
  const int error = errno;
  close(fd);
  if (measured != 0) refuse(std::strerror(error));
  if (!S_ISREG(info.st_mode)) refuse("it is not a regular file");
  if (info.st_size > kMaxCaFileBytes) {
    refuse("it is larger than " + std::to_string(kMaxCaFileBytes >> 20) + " MiB");
  }
}

// libcurl's OpenSSL takes the bundle it trusts from SSL_CERT_FILE.
void TrustCaFile(const std::string& path) { setenv("SSL_CERT_FILE", path.c_str(), 1); }

}  // namespace qnagent::cli
