#ifndef QNAGENT_CLI_USAGE_ERROR_H_
#define QNAGENT_CLI_USAGE_ERROR_H_

#include <stdexcept>

namespace qnagent::cli {

// The command line asks for something the program cannot do: the user gets
// the message and, unless `point_to_help` is false, a pointer to the help;
// the program exits with status 2.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& message, bool point_to_help = true)
      : std::runtime_error(message), point_to_help_(point_to_help) {}

  bool point_to_help() const { return point_to_help_; }

 private:
  bool point_to_help_;
};

}  // namespace qnagent::cli

#endif  // QNAGENT_CLI_USAGE_ERROR_H_
