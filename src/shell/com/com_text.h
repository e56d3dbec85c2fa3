#ifndef QNAGENT_SHELL_COM_COM_TEXT_H_
#define QNAGENT_SHELL_COM_COM_TEXT_H_

#include <oleauto.h>
#include <windows.h>

#include <new>
#include <string>

#include "outside/text/wide_text.h"
#include "qnagent/text.h"

namespace qnagent::com {

// The text of a BSTR; a null BSTR is the empty text, as automation has it.
inline Text FromBstr(BSTR text) {
  return Text(reinterpret_cast<const char16_t*>(text), SysStringLen(text));
}

// A new BSTR holding `text`, owned by the caller. Raises std::bad_alloc.
inline BSTR NewBstr(TextView text) {
  BSTR copy = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()),
                                static_cast<UINT>(text.size()));
  if (copy == nullptr) throw std::bad_alloc();
  return copy;
}

using outside::WideString;

// Owns one BSTR.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(TextView text) : value_(NewBstr(text)) {}
  ~Bstr() { SysFreeString(value_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  Bstr(Bstr&& other) noexcept : value_(other.release()) {}
  Bstr& operator=(Bstr&& other) noexcept {
    if (this != &other) {
      SysFreeString(value_);
      value_ = other.release();
    }
    return *this;
  }

  BSTR get() const { return value_; }
  // For an [in, out] parameter: the callee may free the BSTR and store
  // another, which this then owns.
  BSTR* address() { return &value_; }
  // Hands the BSTR to the caller, who frees it.
  BSTR release() {
    BSTR value = value_;
    value_ = nullptr;
    return value;
  }

 private:
  BSTR value_ = nullptr;
};

}  // namespace qnagent::com

#endif  // QNAGENT_SHELL_COM_COM_TEXT_H_
