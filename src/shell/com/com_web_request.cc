// The COM face of WebRequest: the dual interface _WebRequest over the
// component's own qnagent::WebRequest, which holds all the logic.
//
// IDispatch::Invoke is written out by hand rather than left to the type
// library: every argument is coerced by the automation conversion rules
// whatever form it arrives in (a by-reference VARIANT from a script, a plain
// BSTR from a compiled host), and by-reference texts are written back into
// the caller's own variable. It then calls the vtable method, so each member
// has one implementation.
#include "shell/com/com_web_request.h"

#include <array>
#include <vector>

#include "automation/late_binding.h"
#include "outside/common/module_path.h"
#include "qnagent/web_request.h"
#include "shell/com/com_bridge.h"
#include "shell/com/com_errors.h"
#include "shell/com/com_ids.h"
#include "shell/com/com_ptr.h"
#include "shell/com/com_text.h"
#include "shell/com/counted_object.h"
#include "shell/com/web_request_members.h"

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
  const Text path = outside::ModuleFilePath();
  if (path.empty()) return TYPE_E_CANTLOADLIBRARY;
  ComPtr<ITypeLib> library;
  const HRESULT loaded = LoadTypeLibEx(WideString(path).c_str(), REGKIND_NONE, library.out());
  if (FAILED(loaded)) return loaded;
  return library->GetTypeInfoOfGuid(kWebRequestInterfaceId, info);
}

// The most parameters a member has.
constexpr size_t kMaxParameters = 3;

class ComWebRequest final : public CountedObject<WebRequestInterface, ISupportErrorInfo> {
 public:
  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (id == IID_IUnknown || id == IID_IDispatch || id == kWebRequestInterfaceId) {
      return Offer(static_cast<WebRequestInterface*>(this), out);
    }
    return Offer(id == IID_ISupportErrorInfo ? static_cast<ISupportErrorInfo*>(this) : nullptr,
                 out);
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
    if (!type_info_) {
      const HRESULT loaded = LoadInterfaceType(type_info_.out());
      if (FAILED(loaded)) return loaded;
    }
    *info = ComPtr<ITypeInfo>::Share(type_info_.get()).detach();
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
    if (HasNestedReference(*parameters, bad_argument)) return DISP_E_TYPEMISMATCH;
    for (size_t p = 0; p < arguments.size(); ++p) {
      const bool missing = arguments[p] == nullptr || IsMissing(*arguments[p]);
      if (missing && !member->parameters[p].defaults_to_empty_text) {
        if (bad_argument != nullptr) *bad_argument = 0;
        return DISP_E_PARAMNOTOPTIONAL;
      }
      if (missing) arguments[p] = nullptr;
    }
    if (result != nullptr) VariantInit(result);

    // The arguments as the vtable method takes them.
    std::array<Bstr, kMaxParameters> texts;
    std::array<BSTR, kMaxParameters> sent{};
    std::array<ComPtr<IDispatch>, kMaxParameters> objects;
    VARIANT value;
    VariantInit(&value);
    HRESULT called = S_OK;
    try {
      for (size_t p = 0; p < arguments.size(); ++p) {
        if (arguments[p] == nullptr) continue;
        // The index in rgvarg of the argument being converted, for the caller.
        if (bad_argument != nullptr) {
          *bad_argument = static_cast<UINT>(arguments[p] - parameters->rgvarg);
        }
        if (member->parameters[p].kind == ParameterKind::kObjectInOut) {
          objects[p] = VariantToDispatch(*arguments[p]);
        } else {
          texts[p] = Bstr(VariantToText(*arguments[p]));
          sent[p] = texts[p].get();
        }
      }
      called = CallMember(id, texts, objects, value);
      if (SUCCEEDED(called)) {
        // The caller's own variables change only where the method replaced
        // a text.
        for (size_t p = 0; p < arguments.size(); ++p) {
          if (member->parameters[p].kind == ParameterKind::kTextInOut && arguments[p] != nullptr &&
              texts[p].get() != sent[p]) {
            WriteBack(*arguments[p], Variant(FromBstr(texts[p].get())));
          }
        }
      }
    } catch (...) {
      // Reported as the vtable methods report their errors, and answered
      // alike below.
      called = ReportCurrentError(kWebRequestInterfaceId);
    }
    if (FAILED(called)) {
      VariantClear(&value);
      if (exception == nullptr) return called;
      MoveErrorInfo(called, *exception);
      return DISP_E_EXCEPTION;
    }
    if (result != nullptr) {
      *result = value;
    } else {
      VariantClear(&value);
    }
    return S_OK;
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
  // Calls the vtable method of member `id`; its result goes into `value`.
  HRESULT CallMember(DISPID id, std::array<Bstr, kMaxParameters>& texts,
                     const std::array<ComPtr<IDispatch>, kMaxParameters>& objects, VARIANT& value) {
    switch (id) {
      case kPostDataId: {
        IDispatch* dict = objects[1].get();
        return PostData(texts[0].get(), &dict, &value);
      }
      case kLoginIdpId: {
        IDispatch* fields = nullptr;
        const HRESULT called =
            loginIDP(texts[0].address(), texts[1].address(), texts[2].address(), &fields);
        if (SUCCEEDED(called)) {
          V_VT(&value) = VT_DISPATCH;
          V_DISPATCH(&value) = fields;
        }
        return called;
      }
      case kAddUrlId: {
        BSTR joined = nullptr;
        const HRESULT called = addUrl(texts[0].address(), texts[1].address(), &joined);
        if (SUCCEEDED(called)) {
          V_VT(&value) = VT_BSTR;
          V_BSTR(&value) = joined;
        }
        return called;
      }
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

  qnagent::WebRequest request_;
  ComPtr<ITypeInfo> type_info_;
};

}  // namespace

HRESULT CreateWebRequest(REFIID interface_id, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  try {
    return HandOut(new ComWebRequest(), interface_id, out);
  } catch (...) {
    return ReportCurrentError(kWebRequestInterfaceId);
  }
}

}  // namespace qnagent::com
