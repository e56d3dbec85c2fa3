/*
 * Limits where a password can linger in memory: the process is kept out of dumps, and input passes
 * through a single byte that is wiped on destruction.
 */
#include "cli/private_memory.h"

#include <errno.h>
#include <openssl/crypto.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace qnagent::cli {

void KeepMemoryOutOfCoreDumps() {
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const struct rlimit none {};
  setrlimit(RLIMIT_CORE, &none);
}

UnbufferedInput::~UnbufferedInput() { OPENSSL_cleanse(&byte_, 1); }

UnbufferedInput::int_type UnbufferedInput::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  ssize_t n;
  do {
    n = read(fd_, &byte_, 1);
  } while (n < 0 && errno == EINTR);
  // A read error ends the input just as end of file does.
  if (n != 1) return traits_type::eof();
  setg(&byte_, &byte_, &byte_ + 1);
  return traits_type::to_int_type(byte_);
}

}  // namespace qnagent::cli
