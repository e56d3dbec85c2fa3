#ifndef QNAGENT_SHELL_COM_COM_PTR_H_
#define QNAGENT_SHELL_COM_COM_PTR_H_

#include <unknwn.h>

#include <utility>

namespace qnagent::com {

// Owns one reference to a COM interface and releases it at the end of its
// scope. The only place in the server that calls Release on a pointer it
// was handed.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference the caller already owns.
  explicit ComPtr(T* owned) : pointer_(owned) {}
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& other) noexcept : pointer_(other.detach()) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      reset();
      pointer_ = other.detach();
    }
    return *this;
  }

  // A new reference to `pointer` (which may be null).
  static ComPtr Share(T* pointer) {
    if (pointer != nullptr) pointer->AddRef();
    return ComPtr(pointer);
  }

  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

  // The place for a call that hands out a new reference; any reference held
  // before is released first.
  T** out() {
    reset();
    return &pointer_;
  }
  // The same for calls that take void** (QueryInterface and its kin).
  void** out_void() { return reinterpret_cast<void**>(out()); }

  // Gives the reference to the caller, who releases it.
  T* detach() { return std::exchange(pointer_, nullptr); }

  void reset() {
    if (T* old = std::exchange(pointer_, nullptr)) old->Release();
  }

 private:
  T* pointer_ = nullptr;
};

}  // namespace qnagent::com

#endif  // QNAGENT_SHELL_COM_COM_PTR_H_
