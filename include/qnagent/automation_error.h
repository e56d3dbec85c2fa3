#ifndef QNAGENT_AUTOMATION_ERROR_H_
#define QNAGENT_AUTOMATION_ERROR_H_

#include <cstdint>
#include <exception>
#include <string>

#include "qnagent/text.h"

namespace qnagent {

// The one way failures leave the component: an error number, the name of
// whatever raised it, and a description for people. Errors raised by outside
// components travel through every layer unchanged.
class AutomationError : public std::exception {
 public:
  // `hresult` 0 means the automation convention 0x800A0000 | number.
  AutomationError(int32_t number, Text source, Text description, uint32_t hresult = 0);

  int32_t number() const { return number_; }
  const Text& source() const { return source_; }
  const Text& description() const { return description_; }
  // The failing HRESULT a COM caller receives for this error.
  uint32_t hresult() const { return hresult_; }

  // UTF-8 "error N (SOURCE): DESCRIPTION", for logs of the host's choosing.
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  int32_t number_;
  Text source_;
  Text description_;
  uint32_t hresult_;
  std::string what_;
};

}  // namespace qnagent

#endif  // QNAGENT_AUTOMATION_ERROR_H_
