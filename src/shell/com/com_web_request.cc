// The COM face of WebRequest: the dual interface _WebRequest over the
// component's own qnagent::WebRequest, which holds all the logic.
//
// IDispatch::Invoke is written out by hand rather than left to the type
// library: every argument is coerced by the automation conversion rules
// whatever form it arrives in (a by-reference VARIANT from a script, a plain
// BSTR from a compiled host), and by-reference texts are written back into
// the caller's own variable.
#include "shell/com/com_web_request.h"

#include <atomic>
#include <optional>
#include <vector>

#include "automation/late_binding.h"
#include "qnagent/web_request.h"
#include "shell/com/com_bridge.h"
#include "shell/com/com_errors.h"
#include "shell/com/com_ids.h"
#include "shell/com/com_text.h"
#include "shell/com/server.h"
#include "shell/com/web_request_members.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace qnagent::com {
namespace {

const Member* FindMember(DISPID id) {
  for (const Member& member : kWebRequestMembers) {
    if (member.id == id) return &member;
  }
  return nullptr;
}

bool SameName(const wchar_t* a, const wchar_t* b) {
  return automation::SameMemberName(TextView(reinterpret_cast<const char16_t*>(a)),
                                    TextView(reinterpret_cast<const char16_t*>(b)));
}

// The type information of _WebRequest from the library embedded in this DLL.
HRESULT LoadInterfaceType(ITypeInfo** info) {
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(reinterpret_cast<HMODULE>(&__ImageBase), path,
                                          static_cast<DWORD>(std::size(path)));
  if (length == 0 || length >= std::size(path)) return TYPE_E_CANTLOADLIBRARY;
  ITypeLib* library = nullptr;
  HRESULT result = LoadTypeLibEx(path, REGKIND_NONE, &library);
  if (FAILED(result)) return result;
  result = library->GetTypeInfoOfGuid(kWebRequestInterfaceId, info);
  library->Release();
  return result;
}

class ComWebRequest final : public WebRequestInterface, public ISupportErrorInfo {
 public:
  ComWebRequest() { AddServerReference(); }
  ~ComWebRequest() {
    if (type_info_ != nullptr) type_info_->Release();
    ReleaseServerReference();
  }
  ComWebRequest(const ComWebRequest&) = delete;
  ComWebRequest& operator=(const ComWebRequest&) = delete;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (id == IID_IUnknown || id == IID_IDispatch || id == kWebRequestInterfaceId) {
      *out = static_cast<WebRequestInterface*>(this);
    } else if (id == IID_ISupportErrorInfo) {
      *out = static_cast<ISupportErrorInfo*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // ISupportErrorInfo
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID id) override {
    return id == kWebRequestInterfaceId || id == IID_IDispatch ? S_OK : S_FALSE;
  }

  // IDispatch
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    if (type_info_ == nullptr) {
      const HRESULT loaded = LoadInterfaceType(&type_info_);
      if (FAILED(loaded)) return loaded;
    }
    type_info_->AddRef();
    *info = type_info_;
    return S_OK;
  }

  // The member's name gives its dispatch id; further names, its parameters'
  // positions (for hosts that pass arguments by name).
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID id, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    if (id != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
    const Member* found = nullptr;
    for (const Member& member : kWebRequestMembers) {
      if (SameName(names[0], member.name)) found = &member;
    }
    ids[0] = found != nullptr ? found->id : DISPID_UNKNOWN;
    HRESULT result = found != nullptr ? S_OK : DISP_E_UNKNOWNNAME;
    for (UINT i = 1; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      if (found != nullptr) {
        for (size_t p = 0; p < found->parameters.size(); ++p) {
          if (SameName(names[i], found->parameters[p].name)) ids[i] = static_cast<DISPID>(p);
        }
      }
      if (ids[i] == DISPID_UNKNOWN) result = DISP_E_UNKNOWNNAME;
    }
    return result;
  }

  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID interface_id, LCID, WORD flags,
                                   DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception,
                                   UINT* bad_argument) override {
    if (interface_id != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    const Member* member = FindMember(id);
    if (member == nullptr) return DISP_E_MEMBERNOTFOUND;
    // The members are methods; nothing can be assigned to them.
    if ((flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) == 0) return DISP_E_MEMBERNOTFOUND;
    if (parameters == nullptr) return E_INVALIDARG;

    // The argument for each parameter, or null when it was not passed.
    std::vector<VARIANTARG*> arguments(member->parameters.size(), nullptr);
    const UINT count = parameters->cArgs;
    const UINT named = parameters->cNamedArgs;
    if (named > count || count > arguments.size()) return DISP_E_BADPARAMCOUNT;
    const UINT positional = count - named;
    for (UINT i = 0; i < positional; ++i) arguments[i] = &parameters->rgvarg[count - 1 - i];
    for (UINT i = 0; i < named; ++i) {
      const DISPID position = parameters->rgdispidNamedArgs[i];
      if (position < 0 || static_cast<size_t>(position) >= arguments.size() ||
          arguments[static_cast<size_t>(position)] != nullptr) {
        if (bad_argument != nullptr) *bad_argument = i;
        return DISP_E_PARAMNOTFOUND;
      }
      arguments[static_cast<size_t>(position)] = &parameters->rgvarg[i];
    }
    for (size_t p = 0; p < arguments.size(); ++p) {
      const bool missing = arguments[p] == nullptr || IsMissing(*arguments[p]);
      if (missing && !member->parameters[p].defaults_to_empty_text) {
        if (bad_argument != nullptr) *bad_argument = 0;
        return DISP_E_PARAMNOTOPTIONAL;
      }
      if (missing) arguments[p] = nullptr;
    }
    if (result != nullptr) VariantInit(result);

    try {
      // The index in rgvarg of the argument being converted, for the caller.
      const auto converting = [&](size_t p) {
        if (bad_argument == nullptr || arguments[p] == nullptr) return;
        *bad_argument = static_cast<UINT>(arguments[p] - parameters->rgvarg);
      };
      const auto text_at = [&](size_t p) {
        converting(p);
        return arguments[p] == nullptr ? Text() : VariantToText(*arguments[p]);
      };
      switch (id) {
        case kPostDataId: {
          const Text url = text_at(0);
          converting(1);
          const ObjectRef dict = VariantToObject(*arguments[1]);
          Variant response = request_.PostData(url, dict);
          if (result != nullptr) ToVariant(response, *result);
          break;
        }
        case kLoginIdpId: {
          const Text user_name = text_at(0);
          const Text password = text_at(1);
          const Text entity_id = text_at(2);
          ObjectRef fields = request_.loginIDP(user_name, password, entity_id);
          if (result != nullptr) ToVariant(Variant(std::move(fields)), *result);
          break;
        }
        case kAddUrlId: {
          Text url1 = text_at(0);
          Text url2 = text_at(1);
          const Text original1 = url1;
          const Text original2 = url2;
          Text joined = request_.addUrl(url1, url2);
          // The caller's own variables change only where a "/" was removed.
          if (url1 != original1) WriteBack(*arguments[0], Variant(url1));
          if (url2 != original2) WriteBack(*arguments[1], Variant(url2));
          if (result != nullptr) ToVariant(Variant(std::move(joined)), *result);
          break;
        }
      }
      return S_OK;
    } catch (...) {
      const AutomationError error = CurrentError();
      if (result != nullptr) VariantClear(result);
      if (exception == nullptr) return ReportError(error, kWebRequestInterfaceId);
      FillExceptionInfo(error, *exception);
      return DISP_E_EXCEPTION;
    }
  }

  // _WebRequest
  HRESULT STDMETHODCALLTYPE PostData(BSTR url, IDispatch** dict, VARIANT* retval) override {
    if (retval == nullptr) return E_POINTER;
    VariantInit(retval);
    try {
      const ObjectRef fields = dict == nullptr ? nullptr : WrapDispatch(*dict);
      ToVariant(request_.PostData(FromBstr(url), fields), *retval);
      return S_OK;
    } catch (...) {
      VariantClear(retval);
      return ReportCurrentError(kWebRequestInterfaceId);
    }
  }

  HRESULT STDMETHODCALLTYPE loginIDP(BSTR* userName, BSTR* pwd, BSTR* entityId,
                                     IDispatch** retval) override {
    if (userName == nullptr || pwd == nullptr || retval == nullptr) return E_POINTER;
    *retval = nullptr;
    try {
      const ObjectRef fields = request_.loginIDP(
          FromBstr(*userName), FromBstr(*pwd), entityId == nullptr ? Text() : FromBstr(*entityId));
      *retval = DispatchFor(fields);
      return S_OK;
    } catch (...) {
      return ReportCurrentError(kWebRequestInterfaceId);
    }
  }

  HRESULT STDMETHODCALLTYPE addUrl(BSTR* url1, BSTR* url2, BSTR* retval) override {
    if (url1 == nullptr || url2 == nullptr || retval == nullptr) return E_POINTER;
    *retval = nullptr;
    try {
      Text first = FromBstr(*url1);
      Text second = FromBstr(*url2);
      const Text original1 = first;
      const Text original2 = second;
      Bstr joined(request_.addUrl(first, second));
      // Everything is allocated before the caller's texts are replaced, so
      // a failure leaves them as they were.
      Bstr new1(first);
      Bstr new2(second);
      if (first != original1) {
        SysFreeString(*url1);
        *url1 = new1.release();
      }
      if (second != original2) {
        SysFreeString(*url2);
        *url2 = new2.release();
      }
      *retval = joined.release();
      return S_OK;
    } catch (...) {
      return ReportCurrentError(kWebRequestInterfaceId);
    }
  }

 private:
  std::atomic<ULONG> references_{1};
  qnagent::WebRequest request_;
  ITypeInfo* type_info_ = nullptr;
};

}  // namespace

HRESULT CreateWebRequest(REFIID interface_id, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  try {
    auto* object = new ComWebRequest();
    const HRESULT result = object->QueryInterface(interface_id, out);
    object->Release();
    return result;
  } catch (...) {
    return ReportCurrentError(kWebRequestInterfaceId);
  }
}

}  // namespace qnagent::com
