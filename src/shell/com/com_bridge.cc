/*
 * Carries values, objects and calls between COM automation and the component's own Variant and
 * Object, in both directions. A host's IDispatch is wrapped as an Object, and a component object
 * is wrapped as an IDispatch; WrapDispatch and DispatchFor choose the wrapper and take off an
 * existing one, so round trips do not stack adapters. Either way a call converts its arguments,
 * invokes the other side by dispatch id or name, and then copies changed by-reference arguments
 * back. Inside, failures travel as exceptions; at the IDispatch methods they become HRESULTs, with
 * details in the EXCEPINFO when the host gave one.
 */
#include "shell/com/com_bridge.h"

#include <dispex.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "automation/late_binding.h"
#include "automation/standard_errors.h"
#include "shell/com/com_errors.h"
#include "shell/com/com_ptr.h"
#include "shell/com/com_text.h"
#include "shell/com/counted_object.h"
#include "shell/com/key_enumerator.h"

namespace qnagent::com {
namespace {

// Asked of an IDispatch to learn whether it is one of this server's own
// adapters, so that an object making a round trip through a host comes back
// as itself. No proxy knows it, so it never crosses an apartment.
// {C5B0D36E-7A52-4F0B-9D1E-6A3F2B8C4E71}
constexpr GUID kObjectDispatchId = {
    0xC5B0D36E, 0x7A52, 0x4F0B, {0x9D, 0x1E, 0x6A, 0x3F, 0x2B, 0x8C, 0x4E, 0x71}};

// Raised by FromVariant, because the component's Variant has an empty state but no null one.
AutomationError InvalidUseOfNull() {
  return AutomationError(94, automation::kPlatformSource, u"Invalid use of Null");
}

// VARIANTs that are cleared when they go out of scope.
class VariantArray {
 public:
  // Every slot starts as VT_EMPTY, so the destructor can clear them all even when an exception
  // stops the filling half way.
  explicit VariantArray(size_t count) : values_(count) {
    for (VARIANT& value : values_) VariantInit(&value);
  }
  ~VariantArray() {
    for (VARIANT& value : values_) VariantClear(&value);
  }
  // A copy would hold the same strings and object pointers, and both arrays would release them.
  VariantArray(const VariantArray&) = delete;
  VariantArray& operator=(const VariantArray&) = delete;

  VARIANT& operator[](size_t index) { return values_[index]; }

 private:
  std::vector<VARIANT> values_;
};

// `value` converted to `type` by the automation rules.
void ChangeType(VARIANT& out, const VARIANT& value, VARTYPE type) {
  // The source is only read, though the API takes it non-const. VARIANT_ALPHABOOL turns a boolean
  // into the word "True" or "False" instead of "-1" or "0"; numbers and dates follow the user's
  // locale.
  const HRESULT changed = VariantChangeTypeEx(&out, const_cast<VARIANT*>(&value),
                                              LOCALE_USER_DEFAULT, VARIANT_ALPHABOOL, type);
  if (FAILED(changed)) throw ConversionError(changed);
}

// A null pointer gives an empty result, as "no object" is a valid value; only a real object
// without IDispatch is a type mismatch.
ComPtr<IDispatch> UnknownToDispatch(IUnknown* unknown) {
  ComPtr<IDispatch> dispatch;
  if (unknown != nullptr && FAILED(unknown->QueryInterface(IID_IDispatch, dispatch.out_void()))) {
    throw automation::TypeMismatch();
  }
  return dispatch;
}

// A host's IDispatch seen as the component's late-bound object. Used only on
// the thread (apartment) that handed it over.
class DispatchObject final : public Object {
 public:
  explicit DispatchObject(IDispatch* dispatch) : dispatch_(ComPtr<IDispatch>::Share(dispatch)) {}

  // Lends the pointer without adding a reference; DispatchFor adds one before it gives the pointer
  // to a host.
  IDispatch* dispatch() const { return dispatch_.get(); }

  // The dispatch id of the member `name`. Script engines' objects may offer
  // only IDispatchEx's way of finding names (GetDispID), so that is asked
  // when GetIDsOfNames fails.
  DISPID DispatchIdOf(TextView name, TextView label) {
    // GetIDsOfNames wants a writable, zero-terminated string, which a TextView does not provide.
    std::wstring wide = WideString(name);
    LPOLESTR names[] = {wide.data()};
    DISPID member = DISPID_UNKNOWN;
    const HRESULT found =
        dispatch_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &member);
    if (SUCCEEDED(found)) return member;
    ComPtr<IDispatchEx> extended;
    if (SUCCEEDED(dispatch_->QueryInterface(__uuidof(IDispatchEx), extended.out_void()))) {
      const Bstr text(name);
      if (SUCCEEDED(extended->GetDispID(text.get(), fdexNameCaseInsensitive, &member))) {
        return member;
      }
    }
    // Reports the first lookup's failure, even when IDispatchEx was asked afterwards and failed as
    // well.
    throw ErrorFromDispatch(found, nullptr, label);
  }

  // An empty name means the default member, DISPID_VALUE, and needs no lookup; "Item" merely
  // stands for it in error messages. For a put, the last element of `args` is the new value.
  Variant Invoke(TextView name, CallKind kind, std::span<Variant> args) override {
    const TextView label = name.empty() ? TextView(u"Item") : name;
    const DISPID member = name.empty() ? DISPID_VALUE : DispatchIdOf(name, label);
    const bool put = kind == CallKind::kPropertyPut;
    if (put && args.empty()) throw automation::WrongArgumentCount(label);
    const size_t count = args.size();
    // Every argument but a put's new value goes by reference, so the callee
    // can hand values back through it.
    const size_t by_reference = put ? count - 1 : count;
    // `values` owns the converted arguments and `slots` only refers to them, so `values` must
    // outlive the call. For a put with a key and a new value, `count` is 2 and `by_reference` 1:
    // the key in values[0] is referenced from slots[1], and the new value goes to slots[0].
    VariantArray values(count);
    for (size_t i = 0; i < count; ++i) ToVariant(args[i], values[i]);
    std::vector<VARIANTARG> slots(count);
    // DISPPARAMS lists the arguments from the last to the first.
    for (size_t i = 0; i < by_reference; ++i) {
      VARIANTARG& slot = slots[count - 1 - i];
      VariantInit(&slot);
      V_VT(&slot) = VT_BYREF | VT_VARIANT;
      V_VARIANTREF(&slot) = &values[i];
    }
    // A bitwise snapshot for the comparison after the call. It owns nothing and must not be
    // cleared, because the strings and objects belong to `values`.
    std::vector<VARIANT> sent(by_reference);
    for (size_t i = 0; i < by_reference; ++i) sent[i] = values[i];
    DISPID put_id = DISPID_PROPERTYPUT;
    DISPPARAMS parameters{count == 0 ? nullptr : slots.data(), nullptr, static_cast<UINT>(count),
                          0};
    // A method call and a property read are sent alike with both flags, so the host's object
    // decides which of the two the member is.
    WORD flags = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
    if (put) {
      // A shallow copy: `values` still owns what it points to.
      slots[0] = values[count - 1];
      // Automation requires a put to pass its new value as an argument named DISPID_PROPERTYPUT,
      // also when the put is by reference.
      parameters.rgdispidNamedArgs = &put_id;
      parameters.cNamedArgs = 1;
      // An object is assigned as a reference, like Set in Visual Basic; anything else is assigned
      // as a value.
      flags =
          V_VT(&values[count - 1]) == VT_DISPATCH ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT;
    }
    VariantArray result(1);
    EXCEPINFO exception{};
    UINT bad_argument = 0;
    const HRESULT called =
        dispatch_->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, flags, &parameters,
                          put ? nullptr : &result[0], &exception, &bad_argument);
    if (FAILED(called)) throw ErrorFromDispatch(called, &exception, label);
    // Only what the callee changed is converted back.
    for (size_t i = 0; i < by_reference; ++i) {
      if (std::memcmp(&sent[i], &values[i], sizeof(VARIANT)) != 0) args[i] = FromVariant(values[i]);
    }
    // After a put the slot is still VT_EMPTY, so the caller gets an empty Variant.
    return FromVariant(result[0]);
  }

 private:
  ComPtr<IDispatch> dispatch_;
};

// The component's object seen as an IDispatch by a host. Member names get
// dispatch ids in the order they are first asked for; every call reaches
// Object::Invoke by name. "_NewEnum" (DISPID_NEWENUM) enumerates a keyed
// dictionary's keys, for For Each and JScript's Enumerator.
class ObjectDispatch final : public CountedObject<IDispatch> {
 public:
  explicit ObjectDispatch(ObjectRef object) : object_(std::move(object)) {}

  const ObjectRef& object() const { return object_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    // The private id is answered with the same pointer as IDispatch, which is what lets
    // WrapDispatch cast it back to this class.
    const bool offered = id == IID_IUnknown || id == IID_IDispatch || id == kObjectDispatchId;
    return Offer(offered ? static_cast<IDispatch*>(this) : nullptr, out);
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    // Reporting zero type descriptions tells hosts to bind by name through GetIDsOfNames.
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    return DISP_E_BADINDEX;
  }

  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID id, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    if (id != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
    try {
      // Only names[0] is the member; further names would be its named arguments. The object is not
      // asked whether it has the member, so an unknown name still gets an id, and it is left to
      // Invoke to refuse it.
      const Text name(reinterpret_cast<const char16_t*>(names[0]));
      ids[0] = automation::SameMemberName(name, u"_NewEnum") ? DISPID_NEWENUM : DispatchIdOf(name);
    } catch (...) {
      // An exception must not cross the COM boundary.
      return E_OUTOFMEMORY;
    }
    // Named arguments are not offered.
    for (UINT i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    // With three names the ids are the member's, then DISPID_UNKNOWN twice, and the call reports
    // DISP_E_UNKNOWNNAME although the first id is usable.
    return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
  }

  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID id, LCID, WORD flags,
                                   DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception,
                                   UINT* bad_argument) override {
    if (id != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (parameters == nullptr) return E_INVALIDARG;
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    // Valid ids are the default member, the enumerator (not for a put) and 1 up to the number of
    // names handed out: after three names, 3 is known and 4 is not.
    const bool known = member == DISPID_VALUE || (member == DISPID_NEWENUM && !put) ||
                       (member >= 1 && static_cast<size_t>(member) <= names_.size());
    if (!known) return DISP_E_MEMBERNOTFOUND;
    const UINT count = parameters->cArgs;
    const UINT named = parameters->cNamedArgs;
    if (put) {
      // A put must name exactly one argument, its new value.
      if (named != 1 || parameters->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
        return DISP_E_PARAMNOTFOUND;
      }
    } else if (named != 0) {
      return DISP_E_NONAMEDARGS;
    }
    // cArgs includes the named arguments, so a smaller count is malformed and would make the
    // subtraction below wrap around.
    if (count < named) return E_INVALIDARG;
    // The default member is treated as a property read even when called as a method. For other
    // members DISPATCH_METHOD wins: a host that sends both the method and the get flag gets
    // kMethod.
    const CallKind kind = put ? CallKind::kPropertyPut
                          : member == DISPID_VALUE || !(flags & DISPATCH_METHOD)
                              ? CallKind::kPropertyGet
                              : CallKind::kMethod;
    const UINT positional = count - named;
    // Checked ahead of the conversions, so the host receives a plain type mismatch with the
    // argument's index and the object is not called.
    if (HasNestedReference(*parameters, bad_argument)) return DISP_E_TYPEMISMATCH;
    try {
      if (member == DISPID_NEWENUM) {
        if (count != 0) return DISP_E_BADPARAMCOUNT;
        // Answered here without Object::Invoke. When the host wants no result, `keys` keeps its
        // enumerator and releases it; otherwise the reference moves into `result`.
        ComPtr<IEnumVARIANT> keys(NewKeyEnumerator(KeysOf(*object_)));
        if (result != nullptr) {
          VariantInit(result);
          V_VT(result) = VT_UNKNOWN;
          V_UNKNOWN(result) = keys.detach();
        }
        return S_OK;
      }
      // Id 1 is names_[0]. The name is copied because the call may lead back into GetIDsOfNames,
      // where a growing `names_` can move its strings.
      const Text name = member == DISPID_VALUE ? Text() : names_[static_cast<size_t>(member) - 1];
      std::vector<Variant> args;
      args.reserve(count);
      // Reverses COM's last-to-first order. For a put of one key, rgvarg holds the value at 0 and
      // the key at 1; the loop takes rgvarg[1], then the value is appended, giving key, value.
      for (UINT i = 0; i < positional; ++i) {
        // Set before each conversion, so that when one throws it already names the argument,
        // counted in rgvarg's order.
        if (bad_argument != nullptr) *bad_argument = count - 1 - i;
        args.push_back(FromVariant(parameters->rgvarg[count - 1 - i]));
      }
      if (put) args.push_back(FromVariant(parameters->rgvarg[0]));
      // Kept for comparison after the call: only arguments the object changed are written back,
      // and the host's other variables keep both value and type.
      const std::vector<Variant> before = args;
      const Variant value = object_->Invoke(name, kind, args);
      for (UINT i = 0; i < positional; ++i) {
        if (!(args[i] == before[i])) WriteBack(parameters->rgvarg[count - 1 - i], args[i]);
      }
      if (result != nullptr && !put) {
        // `result` is an out parameter whose old content may be garbage, so it is initialised, not
        // cleared.
        VariantInit(result);
        ToVariant(value, *result);
      }
      return S_OK;
    } catch (...) {
      const AutomationError error = CurrentError();
      // Without an EXCEPINFO to fill, the error is passed to ReportError and its HRESULT returned.
      if (exception == nullptr) return ReportError(error, IID_IDispatch);
      FillExceptionInfo(error, *exception);
      return DISP_E_EXCEPTION;
    }
  }

 private:
  // Names are compared without regard to letter case and are not removed, so an id stays valid as
  // long as the adapter: "Count" asked first gets 1, and "COUNT" later gets 1 again. Ids start at
  // 1 because 0 is DISPID_VALUE.
  DISPID DispatchIdOf(const Text& name) {
    for (size_t i = 0; i < names_.size(); ++i) {
      if (automation::SameMemberName(names_[i], name)) return static_cast<DISPID>(i + 1);
    }
    names_.push_back(name);
    return static_cast<DISPID>(names_.size());
  }

  ObjectRef object_;
  std::vector<Text> names_;
};

}  // namespace

// Detects a variant reference that leads to null or to another variant reference. A reference to a
// variant that itself refers to, say, a string is allowed.
bool NestedReference(const VARIANT& value) {
  if (V_VT(&value) != (VT_BYREF | VT_VARIANT)) return false;
  const VARIANT* target = V_VARIANTREF(&value);
  return target == nullptr || V_VT(target) == (VT_BYREF | VT_VARIANT);
}

bool HasNestedReference(const DISPPARAMS& parameters, UINT* bad_argument) {
  for (UINT i = 0; i < parameters.cArgs; ++i) {
    if (NestedReference(parameters.rgvarg[i])) {
      // The index follows rgvarg, so 0 is the last argument of the call.
      if (bad_argument != nullptr) *bad_argument = i;
      return true;
    }
  }
  return false;
}

// Removes one level of variant reference without copying, so the result lives only as long as the
// caller's variant. It may still be a typed reference such as VT_BYREF | VT_BSTR.
const VARIANT& Dereferenced(const VARIANT& value) {
  if (V_VT(&value) != (VT_BYREF | VT_VARIANT)) return value;
  if (NestedReference(value)) throw automation::TypeMismatch();
  return *V_VARIANTREF(&value);
}

// Automation passes an omitted optional argument as an error value with DISP_E_PARAMNOTFOUND;
// VT_EMPTY is a given value and does not count as missing.
bool IsMissing(const VARIANT& value) {
  const VARIANT& actual = Dereferenced(value);
  return (V_VT(&actual) == VT_ERROR && V_ERROR(&actual) == DISP_E_PARAMNOTFOUND) ||
         (V_VT(&actual) == (VT_BYREF | VT_ERROR) && V_ERRORREF(&actual) != nullptr &&
          *V_ERRORREF(&actual) == DISP_E_PARAMNOTFOUND);
}

// Strings are copied directly; other types go through the automation conversion with the user's
// locale.
Text VariantToText(const VARIANT& value) {
  const VARIANT& actual = Dereferenced(value);
  if (V_VT(&actual) == VT_BSTR) return FromBstr(V_BSTR(&actual));
  if (V_VT(&actual) == (VT_BYREF | VT_BSTR) && V_BSTRREF(&actual) != nullptr) {
    return FromBstr(*V_BSTRREF(&actual));
  }
  VariantArray text(1);
  ChangeType(text[0], actual, VT_BSTR);
  return FromBstr(V_BSTR(&text[0]));
}

ComPtr<IDispatch> VariantToDispatch(const VARIANT& value) {
  const VARIANT& actual = Dereferenced(value);
  switch (V_VT(&actual)) {
    // Empty means "no object" here, while VT_NULL falls to the default case and is a type
    // mismatch.
    case VT_EMPTY:
      return ComPtr<IDispatch>();
    case VT_DISPATCH:
      return ComPtr<IDispatch>::Share(V_DISPATCH(&actual));
    case VT_BYREF | VT_DISPATCH:
      return ComPtr<IDispatch>::Share(V_DISPATCHREF(&actual) == nullptr ? nullptr
                                                                        : *V_DISPATCHREF(&actual));
    case VT_UNKNOWN:
      return UnknownToDispatch(V_UNKNOWN(&actual));
    case VT_BYREF | VT_UNKNOWN:
      return UnknownToDispatch(V_UNKNOWNREF(&actual) == nullptr ? nullptr : *V_UNKNOWNREF(&actual));
    default:
      throw automation::TypeMismatch();
  }
}

ObjectRef VariantToObject(const VARIANT& value) {
  return WrapDispatch(VariantToDispatch(value).get());
}

Variant FromVariant(const VARIANT& value) {
  const VARIANT& actual = Dereferenced(value);
  VariantArray plain(1);
  const VARIANT* source = &actual;
  // A typed reference is first copied into `plain`, which owns the copy, so the switch below has
  // to handle values only.
  if (V_VT(&actual) & VT_BYREF) {
    const HRESULT copied = VariantCopyInd(&plain[0], const_cast<VARIANT*>(&actual));
    if (FAILED(copied)) throw ConversionError(copied);
    source = &plain[0];
  }
  // VT_ARRAY is a flag combined with the element type, so it is tested apart from the switch,
  // whose default case would otherwise try to turn the array into text.
  if (V_VT(source) & VT_ARRAY) throw automation::TypeMismatch();
  VariantArray converted(1);
  switch (V_VT(source)) {
    case VT_EMPTY:
      return Variant();
    case VT_NULL:
      throw InvalidUseOfNull();
    case VT_I2:
      return Variant(static_cast<int16_t>(V_I2(source)));
    case VT_I4:
      return Variant(static_cast<int32_t>(V_I4(source)));
    case VT_BOOL:
      // Any nonzero value counts as true, not only VARIANT_TRUE.
      return Variant(V_BOOL(source) != VARIANT_FALSE);
    case VT_R8:
      return Variant(V_R8(source));
    case VT_BSTR:
      return Variant(FromBstr(V_BSTR(source)));
    case VT_DISPATCH:
    case VT_UNKNOWN:
      return Variant(VariantToObject(*source));
    case VT_ERROR:
      // An omitted argument reads as empty; other error values have no counterpart.
      if (V_ERROR(source) == DISP_E_PARAMNOTFOUND) return Variant();
      throw automation::TypeMismatch();
    case VT_I1:
    case VT_UI1:
      // Signed and unsigned bytes, -128 to 255 together, all fit in 16 bits.
      ChangeType(converted[0], *source, VT_I2);
      return Variant(static_cast<int16_t>(V_I2(&converted[0])));
    case VT_UI2:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
      // Whole numbers beyond 32 bits stay numbers rather than failing.
      if (SUCCEEDED(VariantChangeType(&converted[0], const_cast<VARIANT*>(source), 0, VT_I4))) {
        return Variant(static_cast<int32_t>(V_I4(&converted[0])));
      }
      ChangeType(converted[0], *source, VT_R8);
      return Variant(V_R8(&converted[0]));
    case VT_R4:
    case VT_CY:
    case VT_DECIMAL:
      ChangeType(converted[0], *source, VT_R8);
      return Variant(V_R8(&converted[0]));
    default:
      // Dates and the rest read as the text they convert to.
      ChangeType(converted[0], *source, VT_BSTR);
      return Variant(FromBstr(V_BSTR(&converted[0])));
  }
}

// Overwrites `out` without clearing it, so the caller must pass a variant that owns nothing.
void ToVariant(const Variant& value, VARIANT& out) {
  VariantInit(&out);
  switch (value.type()) {
    case Variant::Type::kEmpty:
      return;
    case Variant::Type::kInt16:
      V_VT(&out) = VT_I2;
      V_I2(&out) = static_cast<SHORT>(value.ToInt32());
      return;
    case Variant::Type::kInt32:
      V_VT(&out) = VT_I4;
      V_I4(&out) = value.ToInt32();
      return;
    case Variant::Type::kBool:
      V_VT(&out) = VT_BOOL;
      V_BOOL(&out) = value.ToBool() ? VARIANT_TRUE : VARIANT_FALSE;
      return;
    case Variant::Type::kDouble:
      V_VT(&out) = VT_R8;
      V_R8(&out) = *value.AsDouble();
      return;
    case Variant::Type::kText:
      // The string is made before the type is set: if NewBstr throws, `out` is still VT_EMPTY and
      // can be cleared. The object case below keeps the same order.
      V_BSTR(&out) = NewBstr(*value.AsText());
      V_VT(&out) = VT_BSTR;
      return;
    case Variant::Type::kObject:
      V_DISPATCH(&out) = DispatchFor(value.ToObject());
      V_VT(&out) = VT_DISPATCH;
      return;
  }
}

// Stores a changed argument in the caller's variable; an argument passed by value has no such
// variable and is skipped.
void WriteBack(VARIANTARG& argument, const Variant& value) {
  const VARTYPE type = V_VT(&argument);
  if ((type & VT_BYREF) == 0) return;
  if (type == (VT_BYREF | VT_VARIANT)) {
    if (NestedReference(argument)) throw automation::TypeMismatch();
    VARIANT* target = V_VARIANTREF(&argument);
    // The caller's variant refers to a typed variable in turn, so the value goes there. The
    // recursion ends after this step, as the check above ruled out a further variant reference.
    if (V_VT(target) & VT_BYREF) return WriteBack(*target, value);
    VARIANT fresh;
    // Built before the target is cleared, so a failing conversion leaves the caller's value in
    // place. The copy then hands ownership to the target, which is why `fresh` is not cleared.
    ToVariant(value, fresh);
    VariantClear(target);
    *target = fresh;
    return;
  }
  if (V_BYREF(&argument) == nullptr) return;
  VariantArray fresh(1);
  ToVariant(value, fresh[0]);
  const VARTYPE base = type & ~VT_BYREF;
  VariantArray converted(1);
  // The variable's type is fixed, so the value must take it. For a VT_I2 variable an Int32 of 7
  // becomes a 16-bit 7, while 70000 does not fit and raises before the variable is touched.
  if (V_VT(&fresh[0]) != base) {
    ChangeType(converted[0], fresh[0], base);
  } else {
    converted[0] = fresh[0];
    // The content moved bit by bit into `converted`; emptying the source keeps it from being
    // released twice.
    VariantInit(&fresh[0]);
  }
  VARIANT& ready = converted[0];
  switch (base) {
    case VT_BSTR:
      // The variable owns its old string, which would leak if merely overwritten; SysFreeString
      // accepts null.
      SysFreeString(*V_BSTRREF(&argument));
      *V_BSTRREF(&argument) = V_BSTR(&ready);
      break;
    case VT_DISPATCH: {
      // The object the caller's variable held is released with `replaced`.
      const ComPtr<IDispatch> replaced(
          std::exchange(*V_DISPATCHREF(&argument), V_DISPATCH(&ready)));
      break;
    }
    case VT_UNKNOWN: {
      // The new pointer is in the variable before the old object is released, so code run by that
      // release finds the variable valid.
      const ComPtr<IUnknown> replaced(std::exchange(*V_UNKNOWNREF(&argument), V_UNKNOWN(&ready)));
      break;
    }
    case VT_I2:
      *V_I2REF(&argument) = V_I2(&ready);
      break;
    case VT_I4:
      *V_I4REF(&argument) = V_I4(&ready);
      break;
    case VT_BOOL:
      *V_BOOLREF(&argument) = V_BOOL(&ready);
      break;
    case VT_R8:
      *V_R8REF(&argument) = V_R8(&ready);
      break;
    case VT_R4:
      *V_R4REF(&argument) = V_R4(&ready);
      break;
    case VT_UI1:
      *V_UI1REF(&argument) = V_UI1(&ready);
      break;
    case VT_CY:
      *V_CYREF(&argument) = V_CY(&ready);
      break;
    case VT_DATE:
      *V_DATEREF(&argument) = V_DATE(&ready);
      break;
    default:
      // `ready` still owns its content here, and `converted` releases it.
      throw automation::TypeMismatch();
  }
  // The reference now owns what `ready` held.
  VariantInit(&ready);
}

ObjectRef WrapDispatch(IDispatch* dispatch) {
  if (dispatch == nullptr) return nullptr;
  ComPtr<IDispatch> own;
  if (SUCCEEDED(dispatch->QueryInterface(kObjectDispatchId, own.out_void()))) {
    // The cast relies on ObjectDispatch being the class that answers this id. The component gets
    // its original object back, not a wrapper around a wrapper.
    return static_cast<ObjectDispatch*>(own.get())->object();
  }
  // Each call makes a new wrapper, so one host object wrapped twice gives two distinct Objects.
  return std::make_shared<DispatchObject>(dispatch);
}

// The returned reference belongs to the caller. A wrapped host object goes back as the host's own
// pointer, and a null object as null.
IDispatch* DispatchFor(const ObjectRef& object) {
  if (!object) return nullptr;
  if (const auto* host = dynamic_cast<const DispatchObject*>(object.get())) {
    host->dispatch()->AddRef();
    return host->dispatch();
  }
  // Each adapter numbers member names for itself, so an id obtained from one adapter must not be
  // used with another, even for the same object.
  return new ObjectDispatch(object);
}

}  // namespace qnagent::com
