#ifndef QNAGENT_CLI_USAGE_ERROR_H_
#define QNAGENT_CLI_USAGE_ERROR_H_

#include <stdexcept>

namespace qnagent::cli {

// The command line asks for something the program cannot do: the user gets
// the message and the usage, and the program exits with status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace qnagent::cli

#endif  // QNAGENT_CLI_USAGE_ERROR_H_
