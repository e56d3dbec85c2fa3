#ifndef QNAGENT_SHELL_COM_COUNTED_OBJECT_H_
#define QNAGENT_SHELL_COM_COUNTED_OBJECT_H_

#include <unknwn.h>

#include <atomic>

#include "shell/com/com_ptr.h"
#include "shell/com/server_lock.h"

namespace qnagent::com {

// The reference counting of a COM object of this server that implements
// `Interfaces`: it starts with one reference, owned by whoever made it with
// new, is deleted when the last is released, and holds the DLL while it
// lives. The object writes only its QueryInterface, with Offer.
template <class... Interfaces>
class CountedObject : public Interfaces... {
 public:
  CountedObject(const CountedObject&) = delete;
  CountedObject& operator=(const CountedObject&) = delete;

  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  CountedObject() { AddServerReference(); }
  virtual ~CountedObject() { ReleaseServerReference(); }

  // What QueryInterface answers: `as` (this object as the interface asked
  // for) with a new reference, or E_NOINTERFACE when `as` is null.
  HRESULT Offer(void* as, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = as;
    if (as == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }

 private:
  std::atomic<ULONG> references_{1};
};

// Hands an object just made with new to a caller as `interface_id`: the
// caller gets the only reference, or the object is gone when it offers no
// such interface.
template <class Made>
HRESULT HandOut(Made* made, REFIID interface_id, void** out) {
  ComPtr<Made> owner(made);
  return owner->QueryInterface(interface_id, out);
}

}  // namespace qnagent::com

#endif  // QNAGENT_SHELL_COM_COUNTED_OBJECT_H_
