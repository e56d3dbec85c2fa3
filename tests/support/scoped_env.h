#ifndef QNAGENT_TESTS_SUPPORT_SCOPED_ENV_H_
#define QNAGENT_TESTS_SUPPORT_SCOPED_ENV_H_

#include <stdlib.h>

#include <optional>
#include <string>

namespace qnagent::testing {

// Sets or removes one environment variable until the end of the scope, then
// restores what was there before (a value, or no variable at all).
class ScopedEnv {
 public:
  // Sets `name` to `value`, or removes it when `value` is nullopt.
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = getenv(name_.c_str())) old_ = old;
    Apply(value);
  }
  ~ScopedEnv() { Apply(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Changes the variable again; the destructor still restores the original.
  void Set(std::optional<std::string> value) { Apply(value); }

 private:
  void Apply(const std::optional<std::string>& value) {
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace qnagent::testing

#endif  // QNAGENT_TESTS_SUPPORT_SCOPED_ENV_H_
