// The in-process server's entry points: the class objects of WebRequest and
// QNAGENT.Dictionary, DllMain,
// DllGetClassObject and DllCanUnloadNow, and creation of outside components
// through the platform's registered classes.
#include <objbase.h>
#include <windows.h>

#include <mutex>

#include "automation/creation.h"
#include "automation/module_state.h"
#include "automation/standard_errors.h"
#include "outside/common/keyed_dictionary.h"
#include "outside/http/http_post_limits.h"
#include "shell/com/com_bridge.h"
#include "shell/com/com_errors.h"
#include "shell/com/com_ids.h"
#include "shell/com/com_ptr.h"
#include "shell/com/com_text.h"
#include "shell/com/com_web_request.h"
#include "shell/com/counted_object.h"
#include "shell/com/server_lock.h"

namespace qnagent::com {
namespace {

// Makes a new object of one class and asks it for `interface_id`.
using CreateFunction = HRESULT (*)(REFIID interface_id, void** out);

class ClassFactory final : public CountedObject<IClassFactory> {
 public:
  explicit ClassFactory(CreateFunction create) : create_(create) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    const bool offered = id == IID_IUnknown || id == IID_IClassFactory;
    return Offer(offered ? static_cast<IClassFactory*>(this) : nullptr, out);
  }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID id, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return create_(id, out);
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
  CreateFunction create_;
};

// An outside component registered on this machine under `prog_id`, or null
// when none is, so that the built-in implementation serves instead. A
// registered class that fails to start is error 429 with the platform's
// HRESULT.
ObjectRef CreateRegisteredObject(TextView prog_id) {
  const std::wstring name = WideString(prog_id);
  CLSID class_id;
  if (FAILED(CLSIDFromProgID(name.c_str(), &class_id))) return nullptr;
  ComPtr<IDispatch> dispatch;
  const HRESULT created =
      CoCreateInstance(class_id, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                       dispatch.out_void());
  if (FAILED(created)) {
    const AutomationError error = automation::CannotCreateObject(prog_id);
    throw AutomationError(error.number(), error.source(), error.description(),
                          static_cast<uint32_t>(created));
  }
  return WrapDispatch(dispatch.get());
}

// Makes creation by ProgID try the platform's registered classes
// (CLSIDFromProgID, CoCreateInstance) before the built-in components.
void UsePlatformCreation() {
  static std::once_flag once;
  std::call_once(once, [] {
    automation::ComponentRegistry::Instance().SetPlatformLookup(CreateRegisteredObject);
  });
}

// A new built-in keyed dictionary for a host: QNAGENT.Dictionary is always
// this component's own, whatever "ORB.Dictionary" is on the machine.
HRESULT CreateDictionary(REFIID interface_id, void** out) {
  try {
    const ComPtr<IDispatch> dictionary(DispatchFor(outside::NewKeyedDictionary()));
    return dictionary->QueryInterface(interface_id, out);
  } catch (...) {
    return ReportCurrentError(IID_IDispatch);
  }
}

CreateFunction CreatorOf(REFCLSID class_id) {
  if (class_id == kWebRequestClassId) return CreateWebRequest;
  if (class_id == kDictionaryClassId) return CreateDictionary;
  return nullptr;
}

}  // namespace
}  // namespace qnagent::com

STDAPI DllGetClassObject(REFCLSID class_id, REFIID interface_id, void** out) {
  using namespace qnagent::com;
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  const CreateFunction create = CreatorOf(class_id);
  if (create == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
  try {
    UsePlatformCreation();
    return HandOut(new ClassFactory(create), interface_id, out);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

STDAPI DllCanUnloadNow() {
  if (!qnagent::com::ServerUnused()) return S_FALSE;
  // The caller is about to unload the DLL: what this thread keeps open for
  // later posts goes now, outside the loader lock.
  qnagent::outside::CloseIdleHttpConnections();
  return S_OK;
}

// Per-thread state is freed here, not by C++ thread-exit destructors (see
// automation/module_state.h).
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_THREAD_DETACH) qnagent::automation::ReleaseThreadState();
  // At process exit (reserved not null) the system takes everything back;
  // only an unload by FreeLibrary frees the states of running threads.
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    qnagent::automation::ReleaseAllThreadStates();
  }
  return TRUE;
}
