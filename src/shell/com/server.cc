// The in-process server's entry points: the class object of WebRequest,
// DllGetClassObject and DllCanUnloadNow, and creation of outside components
// through the platform's registered classes.
#include "shell/com/server.h"

#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "automation/creation.h"
#include "automation/standard_errors.h"
#include "shell/com/com_bridge.h"
#include "shell/com/com_errors.h"
#include "shell/com/com_ids.h"
#include "shell/com/com_text.h"
#include "shell/com/com_web_request.h"

namespace qnagent::com {
namespace {

std::atomic<LONG> server_references{0};

class ClassFactory final : public IClassFactory {
 public:
  ClassFactory() { AddServerReference(); }
  ~ClassFactory() { ReleaseServerReference(); }
  ClassFactory(const ClassFactory&) = delete;
  ClassFactory& operator=(const ClassFactory&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (id == IID_IUnknown || id == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID id, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return CreateWebRequest(id, out);
  }

  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      AddServerReference();
    } else {
      ReleaseServerReference();
    }
    return S_OK;
  }

 private:
  std::atomic<ULONG> references_{1};
};

// An outside component registered on this machine under `prog_id`, or null
// when none is, so that the built-in implementation serves instead. A
// registered class that fails to start is error 429 with the platform's
// HRESULT.
ObjectRef CreateRegisteredObject(TextView prog_id) {
  const std::wstring name = WideString(prog_id);
  CLSID class_id;
  if (FAILED(CLSIDFromProgID(name.c_str(), &class_id))) return nullptr;
  IDispatch* dispatch = nullptr;
  const HRESULT created =
      CoCreateInstance(class_id, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                       reinterpret_cast<void**>(&dispatch));
  if (FAILED(created)) {
    const AutomationError error = automation::CannotCreateObject(prog_id);
    throw AutomationError(error.number(), error.source(), error.description(),
                          static_cast<uint32_t>(created));
  }
  ObjectRef object = WrapDispatch(dispatch);
  dispatch->Release();
  return object;
}

}  // namespace

void AddServerReference() { ++server_references; }
void ReleaseServerReference() { --server_references; }

void UsePlatformCreation() {
  static std::once_flag once;
  std::call_once(once, [] {
    automation::ComponentRegistry::Instance().SetPlatformLookup(CreateRegisteredObject);
  });
}

}  // namespace qnagent::com

STDAPI DllGetClassObject(REFCLSID class_id, REFIID interface_id, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (class_id != qnagent::com::kWebRequestClassId) return CLASS_E_CLASSNOTAVAILABLE;
  try {
    qnagent::com::UsePlatformCreation();
    auto* factory = new qnagent::com::ClassFactory();
    const HRESULT result = factory->QueryInterface(interface_id, out);
    factory->Release();
    return result;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

STDAPI DllCanUnloadNow() { return qnagent::com::server_references.load() == 0 ? S_OK : S_FALSE; }
