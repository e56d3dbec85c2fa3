#ifndef QNAGENT_CLI_PRIVATE_MEMORY_H_
#define QNAGENT_CLI_PRIVATE_MEMORY_H_

#include <streambuf>

namespace qnagent::cli {

// Keeps the process's memory out of core dumps (no dump is written, and
// debuggers and /proc/PID/mem of the same user are refused) before a
// password enters it.
void KeepMemoryOutOfCoreDumps();

// Standard input read one byte at a time straight from the file, so that
// no buffer holds more of the input than was asked for: the password line
// is copied nowhere but into the text read.
class UnbufferedInput final : public std::streambuf {
 public:
  explicit UnbufferedInput(int fd) : fd_(fd) {}
  ~UnbufferedInput() override;

 protected:
  int_type underflow() override;

 private:
  int fd_;
  char byte_ = 0;
};

}  // namespace qnagent::cli

#endif  // QNAGENT_CLI_PRIVATE_MEMORY_H_
