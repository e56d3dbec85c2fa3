// com_host: a C++ COM host (32-bit, or 64-bit for the 64-bit DLL) that checks what a script cannot
// see of QNAGENT.dll: its exports, resources and version information, the type library, the
// registration, dispatch ids, the vtable of the dual interface, error information, DllCanUnloadNow,
// creation of outside components through registered classes, and that AppPath is the DLL's own
// folder.
//
//   com_host REGISTERED-DLL PLAIN-IDP-URL WORK-FOLDER
//
// REGISTERED-DLL is the path regsvr32 registered, with config.ini beside it
// naming the HTTPS test identity provider, which knows the user "demo"
// (password "demo-pass-2026") and answers "userLocked" for the user
// "locked". WORK-FOLDER receives copies of the DLL.
#include <oaidl.h>
#include <objbase.h>
#include <oleauto.h>
#include <windows.h>
#include <winver.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/checks.h"
#include "host/web_request_interface.h"

namespace qnagent::wine_tests {
namespace {

// stdole, the type library that IDispatch comes from.
constexpr GUID kStdOleId = {
    0x00020430, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// This host's own dictionary class, offered as "ORB.Dictionary" for a while.
constexpr GUID kHostDictionaryClassId = {
    0xFFB6745D, 0xC9BF, 0x44F9, {0x9B, 0x49, 0xC7, 0x81, 0x9F, 0xF6, 0x1B, 0xF7}};
// Answered only by this host's dictionaries.
constexpr GUID kHostDictionaryId = {
    0x4E0A8C21, 0x55D3, 0x4B6F, {0xA2, 0x19, 0x7C, 0x3E, 0x90, 0x1D, 0x6B, 0x58}};

// This host is built for the same architecture as the DLL it tests.
constexpr bool kIs64Bit = sizeof(void*) == 8;
// The expected machine type for the check of the PE file header. The DLL is loaded into this
// process, so a DLL of the other architecture would already fail at LoadLibraryW.
constexpr WORD kMachine = kIs64Bit ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386;
constexpr SYSKIND kSysKind = kIs64Bit ? SYS_WIN64 : SYS_WIN32;

// The ids are part of the contract with callers, so they are spelled out here instead of being
// derived from method positions. They are not consecutive: addUrl is the third method but ends in
// 5, and CheckDispatch uses 0x60030003 as an id that must be unknown.
constexpr DISPID kPostDataId = 0x60030001;
constexpr DISPID kLoginIdpId = 0x60030002;
constexpr DISPID kAddUrlId = 0x60030005;

// Shared by all the check functions. Check hands back the condition it was given, which lets a
// caller record a failure and stop early in one statement; main turns the collected results into
// the exit code.
Checks checks;

// Owns one COM reference. The pointer constructor takes over a reference the caller already holds
// and does not call AddRef, so a borrowed pointer passed to it would be released once too often.
// Copying is deleted and moving empties the source, so each reference is released once.
template <class T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  explicit Ref(T* pointer) : p(pointer) {}
  ~Ref() { reset(); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : p(other.p) { other.p = nullptr; }
  void reset() {
    if (p != nullptr) p->Release();
    p = nullptr;
  }
  // There is no null check here, so callers test `p`, or the result of the call that filled it,
  // before they use the arrow.
  T* operator->() const { return p; }
  // Releases what is held before handing out the address, because a COM out parameter overwrites
  // the pointer without releasing it. That makes it possible to fill the same Ref a second time.
  T** out() {
    reset();
    return &p;
  }
  void** out_void() { return reinterpret_cast<void**>(out()); }
};

// Owns one BSTR. `b` is public because the DLL's in/out parameters take its address and may put
// another string there; the destructor frees whatever `b` holds at the end, so the replacement is
// freed too.
struct Bstr {
  BSTR b = nullptr;
  // With no text, `b` stays null, which suits out parameters such as those of GetDocumentation:
  // there is nothing to free before the callee stores its string.
  explicit Bstr(const wchar_t* text = nullptr) : b(text ? SysAllocString(text) : nullptr) {}
  ~Bstr() { SysFreeString(b); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  // A null BSTR counts as an empty string in COM, so it becomes an empty wstring. The length comes
  // from SysStringLen, so a null character inside the text does not cut it short.
  std::wstring str() const { return b ? std::wstring(b, SysStringLen(b)) : std::wstring(); }
};

// Owns one VARIANT. VariantClear in the destructor acts on the type stored at that moment, so code
// that sets the type and payload by hand passes ownership of the string or object to the Var.
// Resetting the type to VT_EMPTY takes ownership away again, as Invoke does for objects.
struct Var {
  VARIANT v;
  Var() { VariantInit(&v); }
  explicit Var(const wchar_t* text) {
    VariantInit(&v);
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = SysAllocString(text);
  }
  explicit Var(LONG number) {
    VariantInit(&v);
    V_VT(&v) = VT_I4;
    V_I4(&v) = number;
  }
  ~Var() { VariantClear(&v); }
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;
  // A value that is not a string gives a marker with its type number, so comparing it with an
  // expected text fails and the report still shows what came back: a VT_I4 value reads "(vt 3)".
  std::wstring text() const {
    if (V_VT(&v) == VT_BSTR) return std::wstring(V_BSTR(&v), SysStringLen(V_BSTR(&v)));
    return L"(vt " + std::to_wstring(V_VT(&v)) + L")";
  }
};

// A GUID in registry form, braces included, is 38 characters and a terminator, so 40 is enough.
// CheckRegistration relies on the braces, as the text is used as a registry key name and compared
// with registered values.
std::string GuidText(const GUID& guid) {
  wchar_t text[40];
  StringFromGUID2(guid, text, 40);
  return Narrow(text);
}

// The result of one IDispatch::Invoke.
struct Outcome {
  // Starts as a failure, so an Outcome that no call has filled cannot pass for a success.
  HRESULT result = E_FAIL;
  std::wstring text;  // the value as text, for VT_BSTR values
  VARTYPE type = VT_EMPTY;
  LONG number = 0;              // the value of VT_I4/VT_I2/VT_BOOL values
  IDispatch* object = nullptr;  // owned by the caller when set
  IUnknown* unknown = nullptr;  // a VT_UNKNOWN value, owned by the caller when set
  SCODE scode = 0;
  std::wstring source;
  std::wstring description;
  UINT bad_argument = 0;
};

// Used for the detail text of a check, so that a failing check shows the whole outcome and not
// just the part that differed.
std::string Describe(const Outcome& outcome) {
  return "hr " + HexResult(outcome.result) + " scode " + HexResult(outcome.scode) + " source \"" +
         Narrow(outcome.source) + "\" description \"" + Narrow(outcome.description) +
         "\" value \"" + Narrow(outcome.text) + "\"";
}

// Calls `member` with `arguments` in call order (they are not copied: by
// reference arguments come back changed) and `named` dispatch ids for the
// last arguments, as IDispatch wants them.
Outcome Invoke(IDispatch* object, DISPID member, WORD flags, std::vector<VARIANTARG> arguments,
               std::vector<DISPID> named = {}, bool with_exception_info = true) {
  // IDispatch takes arguments last first. For addUrl(a, b), rgvarg[0] is b and rgvarg[1] is a,
  // which is why a fault in the first of two arguments is reported as bad argument 1. Copying a
  // VARIANTARG this way copies its pointers too, so by-reference arguments still lead to the
  // caller's variables.
  std::vector<VARIANTARG> reversed(arguments.rbegin(), arguments.rend());
  // Named ids pair with the front of the reversed list. Three arguments x, y, z with the ids {1,
  // 0, 2} mean z goes to parameter 1, y to parameter 0 and x to parameter 2. The named-argument
  // check in CheckLogin uses these ids, so the text it gives second arrives as the user name.
  DISPPARAMS parameters{reversed.empty() ? nullptr : reversed.data(),
                        named.empty() ? nullptr : named.data(), static_cast<UINT>(reversed.size()),
                        static_cast<UINT>(named.size())};
  // The Var frees the returned value when this function ends, except for objects, whose ownership
  // is moved out below.
  Var result;
  // Zeroed so that the strings are null when the callee does not fill them. The reads below then
  // leave the Outcome's texts empty, and SysFreeString ignores null.
  EXCEPINFO exception{};
  Outcome outcome;
  outcome.result =
      object->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, flags, &parameters, &result.v,
                     with_exception_info ? &exception : nullptr, &outcome.bad_argument);
  // Recorded before the type is reset below, so `type` still says VT_DISPATCH or VT_UNKNOWN when
  // an object was moved out.
  outcome.type = V_VT(&result.v);
  if (V_VT(&result.v) == VT_BSTR) outcome.text = result.text();
  if (V_VT(&result.v) == VT_I4) outcome.number = V_I4(&result.v);
  if (V_VT(&result.v) == VT_I2) outcome.number = V_I2(&result.v);
  // Automation's true is -1, so compare `number` with VARIANT_TRUE and not with 1.
  if (V_VT(&result.v) == VT_BOOL) outcome.number = V_BOOL(&result.v);
  // The reference moves to the Outcome. Without setting VT_EMPTY, the destructor of `result` would
  // release the object as well, and the caller would hold a pointer it no longer owns.
  if (V_VT(&result.v) == VT_DISPATCH) {
    outcome.object = V_DISPATCH(&result.v);
    V_VT(&result.v) = VT_EMPTY;
  }
  if (V_VT(&result.v) == VT_UNKNOWN) {
    outcome.unknown = V_UNKNOWN(&result.v);
    V_VT(&result.v) = VT_EMPTY;
  }
  outcome.scode = exception.scode;
  if (exception.bstrSource) outcome.source = exception.bstrSource;
  if (exception.bstrDescription) outcome.description = exception.bstrDescription;
  // The caller of IDispatch::Invoke owns the strings in EXCEPINFO. They were copied into the
  // Outcome above, so they can be freed here.
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  return outcome;
}

// A bitwise copy: the string or object in it still belongs to `value`, which must outlive the
// call. The copy must not be passed to VariantClear, or the payload would be freed twice.
VARIANTARG ByValue(VARIANT& value) { return value; }

// The argument holds the address of `target`, so `target` has to stay in place until the call is
// over. Whatever the callee writes there belongs to the owner of `target`.
VARIANTARG ByReference(VARIANT& target) {
  VARIANTARG argument;
  VariantInit(&argument);
  V_VT(&argument) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&argument) = &target;
  return argument;
}

// The callee may free the string and store another through this pointer. Pointing it at the `b` of
// a Bstr keeps ownership right, because the destructor frees the string that is there in the end.
VARIANTARG TextReference(BSTR* target) {
  VARIANTARG argument;
  VariantInit(&argument);
  V_VT(&argument) = VT_BYREF | VT_BSTR;
  V_BSTRREF(&argument) = target;
  return argument;
}

// One argument of a call in a table: its value, how it is passed and, for
// a by-reference one, the text it must hold after the call.
struct Argument {
  enum class Passing { kValue, kVariantReference, kTextReference };
  Passing passing = Passing::kValue;
  VARTYPE type = VT_BSTR;
  const wchar_t* text = L"";
  LONG number = 0;
  IDispatch* object = nullptr;     // VT_DISPATCH; null is Nothing
  const wchar_t* after = nullptr;  // checked when set
};

Argument Text(const wchar_t* text) { return {.text = text}; }
Argument Number(LONG number) { return {.type = VT_I4, .number = number}; }
Argument Null() { return {.type = VT_NULL}; }
Argument Object(IDispatch* object) { return {.type = VT_DISPATCH, .object = object}; }
// This overload describes an argument for the tables of calls, while the one that takes a VARIANT
// builds the real argument. With `after` left null, the text is passed by reference but its final
// value is not checked.
Argument ByReference(Argument argument, const wchar_t* after = nullptr) {
  argument.passing = Argument::Passing::kVariantReference;
  argument.after = after;
  return argument;
}
// `after` is required here, unlike in ByReference, so each text passed this way states what it
// must hold after the call.
Argument TextByReference(const wchar_t* text, const wchar_t* after) {
  return {.passing = Argument::Passing::kTextReference, .text = text, .after = after};
}

// One IDispatch::Invoke and what it must give. Unset expectations are not
// checked; a by-value argument must come back as it went.
struct Call {
  std::string label;
  DISPID member = DISPID_UNKNOWN;
  const wchar_t* name = nullptr;  // looked up with GetIDsOfNames when set
  WORD flags = DISPATCH_METHOD;
  std::vector<Argument> arguments = {};
  std::vector<DISPID> named = {};
  HRESULT result = S_OK;
  const wchar_t* value = nullptr;
  SCODE scode = 0;
  const wchar_t* source = nullptr;
  const wchar_t* description = nullptr;
  UINT bad_argument = 0;
  std::function<bool(const Outcome&)> also = nullptr;
};

// Makes `call` on `object` and records one check under its label.
void CheckCall(IDispatch* object, const Call& call) {
  // A name, when given, replaces the id: it is resolved on the object under test for each call.
  // This suits members whose ids are not fixed in this host, such as Count and Name of a login
  // result.
  DISPID member = call.member;
  if (call.name != nullptr) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(call.name)};
    object->GetIDsOfNames(IID_NULL, names, 1, 0, &member);
  }
  // The argument list holds addresses inside these Vars and Bstrs. They sit behind unique_ptr
  // because a growing vector moves its elements: the pointers would move, but the variants and
  // strings they lead to stay put. Storing Var or Bstr directly would leave earlier by-reference
  // arguments dangling.
  std::vector<std::unique_ptr<Var>> values;
  std::vector<std::unique_ptr<Bstr>> texts;
  std::vector<VARIANTARG> arguments;
  for (const Argument& argument : call.arguments) {
    if (argument.passing == Argument::Passing::kTextReference) {
      texts.push_back(std::make_unique<Bstr>(argument.text));
      arguments.push_back(TextReference(&texts.back()->b));
      continue;
    }
    auto value = std::make_unique<Var>();
    V_VT(&value->v) = argument.type;
    if (argument.type == VT_BSTR) V_BSTR(&value->v) = SysAllocString(argument.text);
    if (argument.type == VT_I4) V_I4(&value->v) = argument.number;
    if (argument.type == VT_DISPATCH) {
      V_DISPATCH(&value->v) = argument.object;
      // The Var releases its object at the end, so it needs a reference of its own. The test that
      // made the object keeps its reference and releases it itself.
      if (argument.object != nullptr) argument.object->AddRef();
    }
    arguments.push_back(argument.passing == Argument::Passing::kValue ? ByValue(value->v)
                                                                      : ByReference(value->v));
    values.push_back(std::move(value));
  }
  Outcome outcome = Invoke(object, member, call.flags, arguments, call.named);
  // The result is compared for each call; the other expectations count only when set. Since 0
  // means "not set" for scode and bad_argument, a table entry cannot demand that either of them is
  // 0.
  bool passed = outcome.result == call.result &&
                (call.value == nullptr || outcome.text == call.value) &&
                (call.scode == 0 || outcome.scode == call.scode) &&
                (call.source == nullptr || outcome.source == call.source) &&
                (call.description == nullptr || outcome.description == call.description) &&
                (call.bad_argument == 0 || outcome.bad_argument == call.bad_argument) &&
                (call.also == nullptr || call.also(outcome));
  std::string detail = Describe(outcome) + " argument " + std::to_string(outcome.bad_argument);
  // The arguments were split over two vectors, so each kind has its own counter. For a text
  // reference, a value and another text reference, the lookups are texts[0], values[0] and
  // texts[1]. This loop must branch the same way as the one that filled the vectors.
  size_t value_index = 0, text_index = 0;
  for (const Argument& argument : call.arguments) {
    if (argument.passing == Argument::Passing::kTextReference) {
      const std::wstring now = texts[text_index++]->str();
      passed = passed && (argument.after == nullptr || now == argument.after);
      detail += " \"" + Narrow(now) + "\"";
      continue;
    }
    const Var& value = *values[value_index++];
    if (argument.passing == Argument::Passing::kValue) {
      passed = passed && V_VT(&value.v) == argument.type;
    } else if (argument.after != nullptr) {
      passed = passed && value.text() == argument.after;
      detail += " \"" + Narrow(value.text()) + "\"";
    }
  }
  // Released after `also` has run, because that function may look at the returned objects.
  if (outcome.object != nullptr) outcome.object->Release();
  if (outcome.unknown != nullptr) outcome.unknown->Release();
  checks.Check(passed, call.label, detail);
}

void CheckCalls(IDispatch* object, const std::vector<Call>& calls) {
  for (const Call& call : calls) CheckCall(object, call);
}

// The calling thread's error information.
struct ErrorInfo {
  bool present = false;
  GUID guid{};
  std::wstring source;
  std::wstring description;
};

// GetErrorInfo moves the error object out of the thread, so a second call finds nothing. Call this
// directly after the call under test, before another COM call can replace the object, and clear
// the slot with SetErrorInfo(0, nullptr) beforehand where an old error could be mistaken for a new
// one.
ErrorInfo TakeErrorInfo() {
  ErrorInfo info;
  Ref<IErrorInfo> error;
  // With no error object waiting, GetErrorInfo returns S_FALSE, which SUCCEEDED would accept;
  // hence the comparison with S_OK.
  if (GetErrorInfo(0, error.out()) != S_OK || error.p == nullptr) return info;
  info.present = true;
  error->GetGUID(&info.guid);
  Bstr source, description;
  error->GetSource(&source.b);
  error->GetDescription(&description.b);
  info.source = source.str();
  info.description = description.str();
  return info;
}

// A keyed dictionary written by this host: default member get and put,
// "Count", "Name" and "Exists". It can be told to fail in "Count", or to
// know no "Name".
class HostDictionary final : public IDispatch {
 public:
  // kException and kResult both act in Count but take different routes: the first fills EXCEPINFO
  // and returns DISP_E_EXCEPTION, the second returns a bare E_ACCESSDENIED with no details.
  // kNoName already fails at GetIDsOfNames.
  enum class Failure { kNone, kException, kResult, kNoName };
  explicit HostDictionary(Failure failure = Failure::kNone) : failure_(failure) {}

  // Keeps two records: `entries_` holds each key once, in the order of its first put, and `puts_`
  // logs each put, repeats included. Putting ReqID, act, ReqID gives a size of 2 and three logged
  // puts. Keys are compared exactly, with case.
  void Put(const std::wstring& key, const VARIANT& value) {
    for (auto& entry : entries_) {
      if (entry.key == key) {
        // VariantCopy clears the destination first, so the old value is freed when a key is put
        // again.
        VariantCopy(&entry.value, const_cast<VARIANT*>(&value));
        puts_.push_back(key);
        return;
      }
    }
    entries_.push_back(Entry{key, {}});
    // VariantCopy clears its destination before copying, so the new entry's value must be a valid,
    // empty VARIANT by then.
    VariantInit(&entries_.back().value);
    VariantCopy(&entries_.back().value, const_cast<VARIANT*>(&value));
    puts_.push_back(key);
  }
  size_t size() const { return entries_.size(); }
  const std::vector<std::wstring>& puts() const { return puts_; }
  // An absent key gives VT_ERROR and not VT_EMPTY, so a missing field can be told from one that
  // was put with no value.
  VARTYPE TypeOf(const std::wstring& key) const {
    for (const auto& entry : entries_) {
      if (entry.key == key) return V_VT(&entry.value);
    }
    return VT_ERROR;
  }

  // kHostDictionaryId is answered with the plain IDispatch pointer. It adds no methods and serves
  // as a mark: an object that answers it was made by this host, which CheckRegisteredDictionary
  // uses to recognise the login result.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (id == IID_IUnknown || id == IID_IDispatch || id == kHostDictionaryId) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The count is a plain integer with no locking, so a dictionary has to stay on the thread that
  // made it.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is saved first because `delete this` ends the life of the members, and the return
    // value is still needed.
    const ULONG left = --references_;
    if (left == 0) {
      // Entry has no destructor, so this loop is where the stored strings and objects are freed.
      for (auto& entry : entries_) VariantClear(&entry.value);
      delete this;
    }
    return left;
  }
  // Zero tells callers that there is no type information, which leaves GetIDsOfNames and Invoke as
  // the way to use this object.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override {
    return DISP_E_BADINDEX;
  }
  // Gives 1, 2 and 3 for Count, Name and Exists, the numbers that Invoke below tests for, so the
  // table and Invoke must change together. The comparison ignores case, as automation names do.
  // Just the first name is resolved; names of parameters are not looked at.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID,
                                          DISPID* ids) override {
    static const wchar_t* kNames[] = {L"Count", L"Name", L"Exists"};
    for (int i = 0; i < 3; ++i) {
      // Skipping the entry, instead of removing it from the table, keeps Exists at 3 and makes
      // Name come out as unknown.
      if (failure_ == Failure::kNoName && i == 1) continue;
      if (CompareStringOrdinal(names[0], -1, kNames[i], -1, TRUE) == CSTR_EQUAL) {
        ids[0] = i + 1;
        return S_OK;
      }
    }
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  // Handles the ids 1 to 3 and the default member, DISPID_VALUE. Flags matter just for the default
  // member, where a property put stores a value; anything else on these ids is treated as a read.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* parameters,
                                   VARIANT* result, EXCEPINFO* exception, UINT*) override {
    const UINT count = parameters->cArgs;
    if (member == 1) {
      if (failure_ == Failure::kResult) return E_ACCESSDENIED;
      if (failure_ == Failure::kException) {
        // Comes to 0x800A04D2, as 1234 is 0x4D2. CheckLogin expects this code, the source and the
        // description to arrive unchanged, so edit both places together.
        exception->scode = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, 1234);
        exception->bstrSource = SysAllocString(L"HostDictionary");
        exception->bstrDescription = SysAllocString(L"字典拒绝了 Count");
        return DISP_E_EXCEPTION;
      }
      V_VT(result) = VT_I4;
      V_I4(result) = static_cast<LONG>(entries_.size());
      return S_OK;
    }
    if (member == 2 || member == 3 || member == DISPID_VALUE) {
      if (member == DISPID_VALUE && (flags & DISPATCH_PROPERTYPUT)) {
        // A put carries the key and the new value. As the list is reversed, the value is rgvarg[0]
        // and the key rgvarg[1].
        if (count != 2) return DISP_E_BADPARAMCOUNT;
        Var key;
        // Turns the key into text whatever its type, by-reference ones included, so the number 1
        // and the text "1" name the same entry.
        VariantChangeType(&key.v, &parameters->rgvarg[1], 0, VT_BSTR);
        Var value;
        // Follows a by-reference value and copies what it refers to, so the entry does not depend
        // on the caller's variable later on. The type is kept, which is what makes the VT_I2 check
        // on assertHashType meaningful.
        VariantCopyInd(&value.v, &parameters->rgvarg[0]);
        Put(key.text(), value.v);
        return S_OK;
      }
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      if (member == 2) {
        Var index;
        if (FAILED(VariantChangeType(&index.v, &parameters->rgvarg[0], 0, VT_I4))) {
          return DISP_E_TYPEMISMATCH;
        }
        const LONG i = V_I4(&index.v);
        // Indexes count from 1. With five entries, Name(1) reads entries_[0] and Name(5) reads
        // entries_[4], while 0 and 6 give DISP_E_BADINDEX.
        if (i < 1 || static_cast<size_t>(i) > entries_.size()) return DISP_E_BADINDEX;
        V_VT(result) = VT_BSTR;
        V_BSTR(result) = SysAllocString(entries_[i - 1].key.c_str());
        return S_OK;
      }
      Var key;
      VariantChangeType(&key.v, &parameters->rgvarg[0], 0, VT_BSTR);
      // The default member and Exists share this search. On a match, Exists answers true and the
      // default member returns a copy of the value, which the caller then owns.
      for (const auto& entry : entries_) {
        if (entry.key == key.text()) {
          if (member == 3) {
            V_VT(result) = VT_BOOL;
            V_BOOL(result) = VARIANT_TRUE;
            return S_OK;
          }
          return VariantCopy(result, const_cast<VARIANT*>(&entry.value));
        }
      }
      // For a missing key, Exists answers false. The default member still succeeds but leaves
      // `result` untouched, so a caller that initialised it reads an empty value; unlike a put, a
      // read adds no entry.
      if (member == 3) {
        V_VT(result) = VT_BOOL;
        V_BOOL(result) = VARIANT_FALSE;
      }
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  // Plain data without a destructor. When the vector grows, entries are copied bit by bit, and the
  // old copies must not free the value the new ones still use; HostDictionary::Release does the
  // freeing once.
  struct Entry {
    std::wstring key;
    VARIANT value;
  };
  // A new dictionary already counts its creator's reference, so each `new HostDictionary` needs
  // one matching Release.
  ULONG references_ = 1;
  Failure failure_;
  std::vector<Entry> entries_;
  std::vector<std::wstring> puts_;
};

// Makes HostDictionary objects and keeps a reference to each.
class HostDictionaryFactory final : public IClassFactory {
 public:
  // Gives up the factory's own references. Until then the dictionaries can be inspected through
  // made(), even after the component has released them.
  ~HostDictionaryFactory() {
    for (HostDictionary* made : made_) made->Release();
  }
  const std::vector<HostDictionary*>& made() const { return made_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (id == IID_IUnknown || id == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The factory lives on the stack of CheckRegisteredDictionary, so these counts are fixed and
  // nothing is deleted here. In return, the class must be revoked before the factory goes out of
  // scope.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID id, void** out) override {
    auto* dictionary = new HostDictionary();
    // The reference from `new` stays with `made_`, and QueryInterface adds the caller's. The list
    // therefore shows how many objects were created and in what order.
    made_.push_back(dictionary);
    return dictionary->QueryInterface(id, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  std::vector<HostDictionary*> made_;
};

// Reads a string value below HKEY_CLASSES_ROOT; a null name means the key's default value. A
// missing key, another value type or a text too long for the buffer all give "(absent)", which
// matches none of the expected values, so callers can compare without testing for errors.
std::wstring ReadRegistry(const std::wstring& key, const wchar_t* name = nullptr) {
  wchar_t value[1024] = {};
  // One character less than the buffer: 2046 of 2048 bytes. The array starts zeroed, so its last
  // character remains the terminator.
  DWORD size = sizeof value - sizeof(wchar_t);
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS) {
    return L"(absent)";
  }
  return value;
}

// Windows paths ignore case, so a path that differs in case counts as equal. The texts are not
// normalised: a short 8.3 name and its long form would not match.
bool SamePath(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

void CheckExportsAndResources(const std::wstring& dll) {
  HMODULE module = LoadLibraryW(dll.c_str());
  if (!checks.Check(module != nullptr, "the DLL loads")) return;
  // COM and regsvr32 look these functions up by their plain names. A 32-bit stdcall function gets
  // a decorated name unless the export says otherwise.
  for (const char* name :
       {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"}) {
    checks.Check(GetProcAddress(module, name) != nullptr,
                 std::string("the DLL exports ") + name + " undecorated");
  }
  // On 32-bit x86, stdcall decoration appends the size of the arguments: three pointers of 4 bytes
  // give @12. Both forms are tried, with and without the leading underscore.
  checks.Check(GetProcAddress(module, "DllGetClassObject@12") == nullptr &&
                   GetProcAddress(module, "_DllGetClassObject@12") == nullptr,
               "no decorated export names");
  // A module handle from LoadLibraryW is the address of the mapped image, so the DOS header lies
  // right there and e_lfanew leads from it to the PE headers.
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const BYTE*>(module) +
                                                             dos->e_lfanew);
  checks.Check(
      nt->FileHeader.Machine == kMachine && (nt->FileHeader.Characteristics & IMAGE_FILE_DLL) != 0,
      kIs64Bit ? "a 64-bit x64 DLL" : "a 32-bit x86 DLL");

  HRSRC library = FindResourceW(module, MAKEINTRESOURCEW(1), L"TYPELIB");
  // The order matters: a missing resource has no size to ask for, and the size is tested before
  // memcmp reads the four signature bytes.
  checks.Check(library != nullptr && SizeofResource(module, library) > 100 &&
                   std::memcmp(LockResource(LoadResource(module, library)), "MSFT", 4) == 0,
               "resource TYPELIB 1 holds a type library");
  HRSRC iid = FindResourceW(module, MAKEINTRESOURCEW(1), L"_IID_WEBREQUEST");
  // Four bytes of length and 16 of GUID. The exact size is checked first, so both comparisons
  // below stay inside the resource.
  bool iid_ok = iid != nullptr && SizeofResource(module, iid) == 20;
  if (iid_ok) {
    const BYTE* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module, iid)));
    // The number 16 as a little-endian 32-bit integer.
    const BYTE size_field[4] = {16, 0, 0, 0};
    iid_ok =
        std::memcmp(bytes, size_field, 4) == 0 && std::memcmp(bytes + 4, &kInterfaceId, 16) == 0;
  }
  checks.Check(iid_ok, "resource _IID_WEBREQUEST 1 is 16 then the interface id (20 bytes)");

  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(dll.c_str(), &ignored);
  // Without version information the size is 0 and the buffer empty; the `size > 0` test below then
  // skips the read.
  std::vector<BYTE> version(size);
  if (!checks.Check(size > 0 && GetFileVersionInfoW(dll.c_str(), 0, size, version.data()),
                    "the DLL has version information")) {
    return;
  }
  // VerQueryValueW returns pointers into `version` rather than copies, so the buffer must live as
  // long as `fixed`, `translation` and the strings are in use. In the fixed block each DWORD packs
  // two numbers: 0x00010000 is 1.0, and with a low part of 0 the version reads 1.0.0.0.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  checks.Check(VerQueryValueW(version.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) &&
                   fixed->dwFileVersionMS == 0x00010000 && fixed->dwFileVersionLS == 0 &&
                   fixed->dwProductVersionMS == 0x00010000 && fixed->dwProductVersionLS == 0 &&
                   fixed->dwFileType == VFT_DLL && (fixed->dwFileOS & VOS__WINDOWS32) != 0,
               "numeric version 1.0.0.0 of a 32-bit Windows DLL");
  // These two words name the string block that is read below: language 0x0804 and code page 1200,
  // which is 0x04B0, give "080404B0". If the translation changes, the path in the loop must change
  // with it.
  WORD* translation = nullptr;
  checks.Check(VerQueryValueW(version.data(), L"\\VarFileInfo\\Translation",
                              reinterpret_cast<void**>(&translation), &length) &&
                   length >= 4 && translation[0] == 0x0804 && translation[1] == 1200,
               "the version strings are language 0x0804, code page 1200");
  const std::pair<const wchar_t*, const wchar_t*> strings[] = {
      {L"CompanyName", L"VEDOV"},    {L"FileVersion", L"1.00"},
      {L"InternalName", L"QNAGENT"}, {L"OriginalFilename", L"QNAGENT.dll"},
      {L"ProductName", L"QNAGENT"},  {L"ProductVersion", L"1.00"},
      {L"OLESelfRegister", L""},
  };
  for (const auto& [name, expected] : strings) {
    wchar_t* value = nullptr;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\080404B0\\") + name;
    const bool found =
        VerQueryValueW(version.data(), path.c_str(), reinterpret_cast<void**>(&value), &length);
    const std::wstring text = found && value != nullptr ? std::wstring(value) : L"(absent)";
    checks.Check(found && text == expected, "version string " + Narrow(name),
                 "\"" + Narrow(text) + "\"");
  }
}

struct ExpectedParameter {
  const wchar_t* name;  // null for the retval
  VARTYPE type;         // VT_PTR for a pointer to `pointee`
  VARTYPE pointee;
  USHORT flags;
};

// Compares one method of the vtable view with its expected description. `index` is the position
// among the interface's own methods, and `vtable` is the offset in bytes, counted from the start
// of IUnknown.
void CheckFunction(ITypeInfo* type, UINT index, const wchar_t* name, MEMBERID id, SHORT vtable,
                   const std::vector<ExpectedParameter>& expected) {
  FUNCDESC* function = nullptr;
  const std::string label = "type library: " + Narrow(name);
  if (!checks.Check(SUCCEEDED(type->GetFuncDesc(index, &function)), label + " is described")) {
    return;
  }
  // Room for the method's name and seven parameter names. GetNames fills in the method first, then
  // its parameters, so the name of parameter p is in names[p + 1].
  BSTR names[8] = {};
  UINT count = 0;
  type->GetNames(function->memid, names, 8, &count);
  checks.Check(function->memid == id && names[0] != nullptr && std::wstring(names[0]) == name,
               label + " has its name and dispatch id at vtable position " + std::to_string(index),
               Narrow(names[0]) + " " + HexResult(function->memid));
  checks.Check(
      function->oVft == vtable && function->funckind == FUNC_PUREVIRTUAL &&
          function->invkind == INVOKE_FUNC && function->callconv == CC_STDCALL &&
          function->elemdescFunc.tdesc.vt == VT_HRESULT,
      label + " is a stdcall method returning HRESULT at vtable offset " + std::to_string(vtable),
      std::to_string(function->oVft));
  // The count is compared first and the loop stops at the first mismatch, so `expected` is never
  // indexed past its end.
  bool parameters_ok = function->cParams == static_cast<SHORT>(expected.size());
  std::string seen;
  for (SHORT p = 0; parameters_ok && p < function->cParams; ++p) {
    const ELEMDESC& element = function->lprgelemdescParam[p];
    const ExpectedParameter& want = expected[static_cast<size_t>(p)];
    // The pointee is read just when a pointer is wanted and found, because `lptdesc` has no
    // meaning for other types.
    const bool type_ok = element.tdesc.vt == want.type &&
                         (want.type != VT_PTR || element.tdesc.lptdesc->vt == want.pointee);
    // A retval has no name, so GetNames reports fewer names than there are parameters plus one.
    // loginIDP has four parameters but four names, its own included; for p = 3 the position 4 is
    // not below the count, and that is the match for a null name.
    const bool name_ok =
        want.name == nullptr
            ? static_cast<UINT>(p + 1) >= count || names[p + 1] == nullptr
            : static_cast<UINT>(p + 1) < count && std::wstring(names[p + 1]) == want.name;
    parameters_ok = type_ok && name_ok && element.paramdesc.wParamFlags == want.flags;
    seen += " " + std::to_string(element.tdesc.vt) + "/" +
            std::to_string(element.paramdesc.wParamFlags);
  }
  checks.Check(parameters_ok, label + " has its parameters' names, types and directions", seen);
  // The names belong to the caller, unlike the FUNCDESC, which goes back to the type information
  // at the end.
  for (UINT i = 0; i < count; ++i) SysFreeString(names[i]);
  // An extra check for the one method with an optional parameter. Testing for four parameters
  // first keeps index 2 inside the array.
  if (id == kLoginIdpId && function->cParams == 4) {
    const ELEMDESC& entity = function->lprgelemdescParam[2];
    const PARAMDESCEX* extra = entity.paramdesc.pparamdescex;
    // `pparamdescex` is filled in just when PARAMFLAG_FHASDEFAULT is set, so the flag is tested
    // before the pointer is followed.
    checks.Check((entity.paramdesc.wParamFlags & PARAMFLAG_FHASDEFAULT) != 0 && extra != nullptr &&
                     V_VT(&extra->varDefaultValue) == VT_BSTR &&
                     SysStringLen(V_BSTR(&extra->varDefaultValue)) == 0,
                 "type library: entityId is optional with the default value \"\"");
  }
  // Releases the memory behind `function` and its parameter descriptions, so nothing may read them
  // after this.
  type->ReleaseFuncDesc(function);
}

void CheckTypeLibrary(const std::wstring& dll) {
  Ref<ITypeLib> library;
  // REGKIND_NONE loads the library without registering it. Otherwise this call could write the
  // very registry entries that CheckRegistration is about to examine.
  if (!checks.Check(SUCCEEDED(LoadTypeLibEx(dll.c_str(), REGKIND_NONE, library.out())),
                    "the embedded type library loads")) {
    return;
  }
  TLIBATTR* attributes = nullptr;
  library->GetLibAttr(&attributes);
  checks.Check(attributes->guid == kLibraryId && attributes->wMajorVerNum == 1 &&
                   attributes->wMinorVerNum == 0 && attributes->lcid == 0 &&
                   attributes->syskind == kSysKind,
               std::string("library: its id, version 1.0, locale 0, ") +
                   (kIs64Bit ? "64-bit Windows" : "32-bit Windows"));
  library->ReleaseTLibAttr(attributes);
  Bstr name;
  // Index -1 asks for the documentation of the library itself and not of one of its types.
  library->GetDocumentation(-1, &name.b, nullptr, nullptr, nullptr);
  checks.Check(name.str() == L"QNAGENT", "library: named QNAGENT", Narrow(name.str()));
  checks.Check(library->GetTypeInfoCount() == 2, "library: one interface and one class");

  Ref<ITypeInfo> dispatch;
  if (!checks.Check(SUCCEEDED(library->GetTypeInfoOfGuid(kInterfaceId, dispatch.out())),
                    "library: holds _WebRequest")) {
    return;
  }
  // `type` is used for several attribute blocks in turn. Each belongs to the ITypeInfo it came
  // from and is released there before the pointer is filled again.
  TYPEATTR* type = nullptr;
  dispatch->GetTypeAttr(&type);
  // The dispatch view of a dual interface never reports
  // TYPEFLAG_FOLEAUTOMATION; the vtable view below does.
  const WORD shared = TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE;
  checks.Check(type->typekind == TKIND_DISPATCH &&
                   (type->wTypeFlags & (shared | TYPEFLAG_FDISPATCHABLE)) ==
                       (shared | TYPEFLAG_FDISPATCHABLE) &&
                   (type->wTypeFlags & TYPEFLAG_FCANCREATE) == 0,
               "_WebRequest: a dual, hidden, non-extensible dispatch interface",
               std::to_string(type->typekind) + " " + HexResult(type->wTypeFlags));
  dispatch->ReleaseTypeAttr(type);
  Bstr interface_name;
  dispatch->GetDocumentation(MEMBERID_NIL, &interface_name.b, nullptr, nullptr, nullptr);
  checks.Check(interface_name.str() == L"_WebRequest", "_WebRequest: its name",
               Narrow(interface_name.str()));

  // Looking up a dual interface by its id gives the dispatch view. The reference with index -1
  // leads to the vtable view of the same interface, which is the one that shows real offsets,
  // HRESULT returns and retval parameters.
  HREFTYPE dual_reference = 0;
  Ref<ITypeInfo> dual;
  if (!checks.Check(SUCCEEDED(dispatch->GetRefTypeOfImplType(-1, &dual_reference)) &&
                        SUCCEEDED(dispatch->GetRefTypeInfo(dual_reference, dual.out())),
                    "_WebRequest: has its vtable interface")) {
    return;
  }
  dual->GetTypeAttr(&type);
  // cFuncs counts just the interface's own methods, while the vtable size includes the inherited
  // ones: 3 from IUnknown, 4 from IDispatch and 3 here make 10 slots, 40 bytes in a 32-bit build
  // and 80 in a 64-bit one.
  checks.Check(type->typekind == TKIND_INTERFACE && type->cFuncs == 3 &&
                   type->cbSizeVft == 10 * sizeof(void*) && type->cImplTypes == 1,
               "_WebRequest: three own methods after the seven of IDispatch",
               std::to_string(type->cFuncs) + " " + std::to_string(type->cbSizeVft));
  checks.Check(
      (type->wTypeFlags & (shared | TYPEFLAG_FOLEAUTOMATION)) == (shared | TYPEFLAG_FOLEAUTOMATION),
      "_WebRequest: its vtable interface is dual, hidden, non-extensible, "
      "automation-compatible",
      HexResult(type->wTypeFlags));
  dual->ReleaseTypeAttr(type);
  HREFTYPE base_reference = 0;
  Ref<ITypeInfo> base;
  Ref<ITypeLib> base_library;
  UINT base_index = 0;
  Bstr base_name;
  // Each step uses what the one before it returned, so the chain stops at the first failure.
  // Checking the id of the containing library shows that the base is the system's IDispatch and
  // not a type that merely has its name.
  bool base_ok =
      SUCCEEDED(dual->GetRefTypeOfImplType(0, &base_reference)) &&
      SUCCEEDED(dual->GetRefTypeInfo(base_reference, base.out())) &&
      SUCCEEDED(base->GetContainingTypeLib(base_library.out(), &base_index)) &&
      SUCCEEDED(base->GetDocumentation(MEMBERID_NIL, &base_name.b, nullptr, nullptr, nullptr));
  if (base_ok) {
    base_library->GetLibAttr(&attributes);
    base_ok = base_name.str() == L"IDispatch" && attributes->guid == kStdOleId;
    base_library->ReleaseTLibAttr(attributes);
  }
  checks.Check(base_ok, "_WebRequest: derives from IDispatch of the OLE automation library");

  // The first own method follows seven inherited slots, at byte 28 in a 32-bit build or 56 in a
  // 64-bit one. Early-bound clients call through these offsets, so reordering the methods would
  // break them even if the dispatch ids stayed the same.
  CheckFunction(dual.p, 0, L"PostData", kPostDataId, 7 * sizeof(void*),
                {{L"url", VT_BSTR, 0, PARAMFLAG_FIN},
                 {L"dict", VT_PTR, VT_DISPATCH, PARAMFLAG_FIN | PARAMFLAG_FOUT},
                 {nullptr, VT_PTR, VT_VARIANT, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}});
  CheckFunction(dual.p, 1, L"loginIDP", kLoginIdpId, 8 * sizeof(void*),
                {{L"userName", VT_PTR, VT_BSTR, PARAMFLAG_FIN | PARAMFLAG_FOUT},
                 {L"pwd", VT_PTR, VT_BSTR, PARAMFLAG_FIN | PARAMFLAG_FOUT},
                 {L"entityId", VT_PTR, VT_BSTR,
                  PARAMFLAG_FIN | PARAMFLAG_FOUT | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT},
                 {nullptr, VT_PTR, VT_DISPATCH, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}});
  CheckFunction(dual.p, 2, L"addUrl", kAddUrlId, 9 * sizeof(void*),
                {{L"url1", VT_PTR, VT_BSTR, PARAMFLAG_FIN | PARAMFLAG_FOUT},
                 {L"url2", VT_PTR, VT_BSTR, PARAMFLAG_FIN | PARAMFLAG_FOUT},
                 {nullptr, VT_PTR, VT_BSTR, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}});

  Ref<ITypeInfo> coclass;
  if (!checks.Check(SUCCEEDED(library->GetTypeInfoOfGuid(kClassId, coclass.out())),
                    "library: holds the class WebRequest")) {
    return;
  }
  coclass->GetTypeAttr(&type);
  // Worked out before ReleaseTypeAttr, after which `type` must not be read. One implemented
  // interface means there is no room for an event interface.
  const bool creatable = type->typekind == TKIND_COCLASS &&
                         (type->wTypeFlags & TYPEFLAG_FCANCREATE) != 0 && type->cImplTypes == 1;
  coclass->ReleaseTypeAttr(type);
  INT impl_flags = 0;
  HREFTYPE default_reference = 0;
  Ref<ITypeInfo> default_interface;
  TYPEATTR* default_type = nullptr;
  bool default_ok =
      SUCCEEDED(coclass->GetImplTypeFlags(0, &impl_flags)) &&
      SUCCEEDED(coclass->GetRefTypeOfImplType(0, &default_reference)) &&
      SUCCEEDED(coclass->GetRefTypeInfo(default_reference, default_interface.out())) &&
      SUCCEEDED(default_interface->GetTypeAttr(&default_type));
  if (default_ok) {
    // Compared for equality, not as a bit test, so a default interface that also carried the
    // source flag, as an event interface does, would fail.
    default_ok = default_type->guid == kInterfaceId && impl_flags == IMPLTYPEFLAG_FDEFAULT;
    default_interface->ReleaseTypeAttr(default_type);
  }
  Bstr class_name;
  coclass->GetDocumentation(MEMBERID_NIL, &class_name.b, nullptr, nullptr, nullptr);
  checks.Check(creatable && default_ok && class_name.str() == L"WebRequest",
               "WebRequest: creatable, default interface _WebRequest, no event interface");
}

// Reads what regsvr32 wrote earlier and follows the links COM follows: from ProgID to class id,
// from there to the DLL, and from class and interface to the type library. `dll` has to be spelled
// as it was when registered, apart from case.
void CheckRegistration(const std::wstring& dll) {
  const std::wstring class_id = Widen(GuidText(kClassId).c_str());
  const std::wstring class_key = L"CLSID\\" + class_id;
  checks.Check(ReadRegistry(L"QNAGENT.WebRequest\\CLSID") == class_id,
               "registry: the ProgID QNAGENT.WebRequest names the class",
               Narrow(ReadRegistry(L"QNAGENT.WebRequest\\CLSID")));
  checks.Check(SamePath(ReadRegistry(class_key + L"\\InprocServer32"), dll),
               "registry: InprocServer32 is the DLL",
               Narrow(ReadRegistry(class_key + L"\\InprocServer32")));
  checks.Check(ReadRegistry(class_key + L"\\InprocServer32", L"ThreadingModel") == L"Apartment",
               "registry: threading model Apartment");
  checks.Check(ReadRegistry(class_key + L"\\ProgID") == L"QNAGENT.WebRequest",
               "registry: the class names its ProgID");
  const std::wstring library_id = Widen(GuidText(kLibraryId).c_str());
  checks.Check(ReadRegistry(class_key + L"\\TypeLib") == library_id,
               "registry: the class names its type library");
  // The key path is the library id, the version 1.0, the locale 0 and the platform, the same
  // values CheckTypeLibrary reads from the library itself.
  const std::wstring library_key =
      L"TypeLib\\" + library_id + L"\\1.0\\0\\" + (kIs64Bit ? L"win64" : L"win32");
  checks.Check(SamePath(ReadRegistry(library_key), dll),
               "registry: the type library 1.0 is registered at the DLL",
               Narrow(ReadRegistry(library_key)));
  const std::wstring interface_key = L"Interface\\" + Widen(GuidText(kInterfaceId).c_str());
  checks.Check(ReadRegistry(interface_key) == L"_WebRequest" &&
                   ReadRegistry(interface_key + L"\\TypeLib") == library_id,
               "registry: the interface is registered with its library");
}

// The HRESULT is dropped: if creation fails, the Ref stays empty, and callers test `p` before
// using it.
Ref<IDispatch> NewWebRequest() {
  Ref<IDispatch> object;
  CoCreateInstance(kClassId, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, object.out_void());
  return object;
}

// OLE Automation follows one level of VT_BYREF | VT_VARIANT: a variant that
// points at itself, or a reference to a reference, is DISP_E_TYPEMISMATCH
// naming the argument, and the call comes back.
void CheckNestedReferences(IDispatch* object, DISPID member, const std::string& label) {
  // Left as a plain VARIANT because it owns nothing. The copy passed to Invoke leads to `self`,
  // which leads to itself, so code that followed references until it found a value would never
  // return.
  VARIANT self;
  VariantInit(&self);
  V_VT(&self) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&self) = &self;
  // `twice` refers to `once`, which refers to `text`: two levels, one more than is allowed. All
  // three must live until the last call.
  Var text(L"a");
  VARIANT once = ByReference(text.v);
  VARIANT twice = ByReference(once);
  const std::pair<VARIANT*, const char*> cases[] = {{&self, "a variant referring to itself"},
                                                    {&twice, "a reference to a reference"}};
  for (const auto& [argument, name] : cases) {
    Var other(L"b");
    // The bad argument comes first in call order, so in the reversed list of two it has index 1,
    // the value expected below.
    Outcome outcome = Invoke(object, member, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                             {*argument, ByValue(other.v)});
    checks.Check(outcome.result == DISP_E_TYPEMISMATCH && outcome.bad_argument == 1,
                 label + ": " + name + " is DISP_E_TYPEMISMATCH for that argument",
                 Describe(outcome) + " argument " + std::to_string(outcome.bad_argument));
  }
}

// Tests the late-bound side of the object: names, type information and Invoke. None of these calls
// needs the identity provider; logging in is left to CheckLogin.
void CheckDispatch() {
  Ref<IDispatch> object = NewWebRequest();
  if (!checks.Check(object.p != nullptr, "CoCreateInstance makes a WebRequest")) return;

  struct Name {
    const wchar_t* name;
    DISPID id;
  };
  // PostData and loginIDP are each asked for in two spellings, since names in automation are not
  // case-sensitive and both must give the same id.
  for (const Name& name : {Name{L"PostData", kPostDataId}, Name{L"postdata", kPostDataId},
                           Name{L"loginIDP", kLoginIdpId}, Name{L"LOGINIDP", kLoginIdpId},
                           Name{L"addUrl", kAddUrlId}}) {
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name.name)};
    const HRESULT found = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    checks.Check(found == S_OK && id == name.id,
                 "GetIDsOfNames gives " + HexResult(name.id) + " for " + Narrow(name.name),
                 HexResult(found) + " " + HexResult(id));
  }
  {
    // The first id is the method's, the following ones are positions of parameters counted from 0:
    // userName is 0, pwd 1 and entityId 2. The named call in CheckLogin uses the same positions.
    DISPID ids[2] = {};
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"loginIDP"), const_cast<LPOLESTR>(L"entityId")};
    checks.Check(object->GetIDsOfNames(IID_NULL, names, 2, LOCALE_USER_DEFAULT, ids) == S_OK &&
                     ids[0] == kLoginIdpId && ids[1] == 2,
                 "GetIDsOfNames gives parameter positions for named arguments");
    LPOLESTR unknown[] = {const_cast<LPOLESTR>(L"Send")};
    checks.Check(object->GetIDsOfNames(IID_NULL, unknown, 1, LOCALE_USER_DEFAULT, ids) ==
                         DISP_E_UNKNOWNNAME &&
                     ids[0] == DISPID_UNKNOWN,
                 "GetIDsOfNames refuses an unknown name");
  }
  UINT count = 0;
  Ref<ITypeInfo> info;
  Bstr info_name;
  checks.Check(object->GetTypeInfoCount(&count) == S_OK && count == 1 &&
                   object->GetTypeInfo(0, 0, info.out()) == S_OK &&
                   SUCCEEDED(info->GetDocumentation(MEMBERID_NIL, &info_name.b, nullptr, nullptr,
                                                    nullptr)) &&
                   info_name.str() == L"_WebRequest",
               "GetTypeInfo gives _WebRequest");
  // Through this interface a client learns that the thread's error object may be trusted after a
  // failing call to _WebRequest.
  Ref<ISupportErrorInfo> support;
  checks.Check(SUCCEEDED(object->QueryInterface(IID_ISupportErrorInfo, support.out_void())) &&
                   support->InterfaceSupportsErrorInfo(kInterfaceId) == S_OK,
               "ISupportErrorInfo covers _WebRequest");

  CheckCalls(
      object.p,
      {
          // By-reference texts change in place.
          {.label = "Invoke addUrl writes the trimmed texts back through VT_BYREF|VT_BSTR",
           .member = kAddUrlId,
           .arguments = {TextByReference(L"http://h/", L"http://h"), TextByReference(L"/a", L"a")},
           .value = L"http://h/a"},
          {.label = "Invoke addUrl writes back through VT_BYREF|VT_VARIANT",
           .member = kAddUrlId,
           .flags = DISPATCH_METHOD | DISPATCH_PROPERTYGET,
           .arguments = {ByReference(Text(L"a/"), L"a"), ByReference(Text(L"b"), L"b")},
           .value = L"a/b"},
          {.label = "Invoke converts a number to text and leaves by-value arguments alone",
           .member = kAddUrlId,
           .arguments = {Number(12), Text(L"/x")},
           .value = L"12/x"},
          {.label = "a text argument that does not convert is error 13 (0x800A000D)",
           .member = kAddUrlId,
           .arguments = {Null(), Text(L"b")},
           .result = DISP_E_EXCEPTION,
           .scode = (HRESULT)0x800A000D,
           .bad_argument = 1},
          {.label = "a port beyond 32 bits is error 6 (0x800A0006)",
           .member = kPostDataId,
           .arguments = {Text(L"http://localhost:99999999999/x"), ByReference(Object(nullptr))},
           .result = DISP_E_EXCEPTION,
           .scode = (HRESULT)0x800A0006},
          {.label = "a missing required argument is DISP_E_PARAMNOTOPTIONAL",
           .member = kAddUrlId,
           .arguments = {Text(L"a")},
           .result = DISP_E_PARAMNOTOPTIONAL},
          {.label = "an extra argument is DISP_E_BADPARAMCOUNT",
           .member = kAddUrlId,
           .arguments = {Text(L"a"), Text(L"b"), Text(L"c")},
           .result = DISP_E_BADPARAMCOUNT},
          {.label = "the members cannot be assigned to",
           .member = kAddUrlId,
           .flags = DISPATCH_PROPERTYPUT,
           .arguments = {Text(L"a")},
           .named = {DISPID_PROPERTYPUT},
           .result = DISP_E_MEMBERNOTFOUND},
          {.label = "an unknown dispatch id is DISP_E_MEMBERNOTFOUND",
           .member = 0x60030003,
           .result = DISP_E_MEMBERNOTFOUND},
      });
  CheckNestedReferences(object.p, kAddUrlId, "addUrl");
}

// The text of each VARIANT Next handed out, cleared after.
std::wstring Texts(VARIANT* values, ULONG count) {
  // Each text is followed by a space, so two keys read "a b " with a space at the end, as the
  // expected strings in CheckKeyEnumerator have it. Clearing the values here lets the same array
  // serve the next call of Next.
  std::wstring texts;
  for (ULONG i = 0; i < count; ++i) {
    texts += V_VT(&values[i]) == VT_BSTR ? std::wstring(V_BSTR(&values[i])) : L"(not text)";
    texts += L" ";
    VariantClear(&values[i]);
  }
  return texts;
}

// _NewEnum of a login result: an IEnumVARIANT over the five keys in order,
// whose Next, Skip, Clone and Reset keep their own positions.
void CheckKeyEnumerator(IDispatch* fields) {
  DISPID id = 0;
  LPOLESTR name[] = {const_cast<LPOLESTR>(L"_NewEnum")};
  checks.Check(fields->GetIDsOfNames(IID_NULL, name, 1, 0, &id) == S_OK && id == DISPID_NEWENUM,
               "GetIDsOfNames gives DISPID_NEWENUM for _NewEnum", HexResult(id));
  Outcome outcome = Invoke(fields, DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {});
  // Takes over the reference Invoke handed out. QueryInterface below adds a separate one for
  // `keys`.
  Ref<IUnknown> unknown(outcome.unknown);
  Ref<IEnumVARIANT> keys;
  if (!checks.Check(outcome.result == S_OK && unknown.p != nullptr &&
                        SUCCEEDED(unknown->QueryInterface(IID_IEnumVARIANT, keys.out_void())),
                    "_NewEnum gives an IEnumVARIANT", Describe(outcome))) {
    return;
  }
  // Not initialised here, because Next treats the array as output and overwrites it. Only the
  // first `fetched` elements hold values afterwards.
  VARIANT values[8];
  ULONG fetched = 0;
  const HRESULT two = keys->Next(2, values, &fetched);
  checks.Check(two == S_OK && fetched == 2 && Texts(values, fetched) == L"SAMLResponse ssoToken ",
               "Next(2) gives the first two keys");
  Ref<IEnumVARIANT> clone;
  // Two keys were read and one is skipped, so the clone is made in front of the fourth key,
  // cipherCode.
  checks.Check(keys->Skip(1) == S_OK && keys->Clone(clone.out()) == S_OK,
               "Skip(1) and Clone succeed");
  // Asks for eight with two left. Handing out fewer than asked is S_FALSE, which is a success
  // code, so `fetched` tells how many elements are valid.
  const HRESULT rest = keys->Next(8, values, &fetched);
  checks.Check(rest == S_FALSE && fetched == 2 && Texts(values, fetched) == L"cipherCode iv ",
               "Next past the end gives the last keys and S_FALSE", HexResult(rest));
  // The count may be null when one element is asked for. `keys` has reached its end by now, so
  // getting cipherCode shows that the clone keeps a position of its own.
  const HRESULT cloned = clone->Next(1, values, nullptr);
  checks.Check(cloned == S_OK && Texts(values, 1) == L"cipherCode ",
               "the clone goes on from where it was made");
  // Evaluated from left to right, and the steps build on each other: after Reset and one Next,
  // four keys are left, so Skip(9) runs past the end.
  checks.Check(keys->Reset() == S_OK && keys->Next(1, values, &fetched) == S_OK &&
                   Texts(values, fetched) == L"SAMLResponse " && keys->Skip(9) == S_FALSE,
               "Reset starts again; Skip past the end is S_FALSE");
}

void CheckLogin(const std::wstring& plain_url) {
  Ref<IDispatch> object = NewWebRequest();
  // A second reference to the same object. Calls through it go straight to the vtable, without
  // names, dispatch ids or conversion of arguments, so the same methods can be compared on both
  // routes.
  Ref<WebRequestVtable> early;
  if (!checks.Check(
          object.p != nullptr && SUCCEEDED(object->QueryInterface(kInterfaceId, early.out_void())),
          "QueryInterface gives the vtable interface _WebRequest")) {
    return;
  }
  {
    Bstr url1(L"a/"), url2(L"/b");
    Bstr joined;
    const HRESULT result = early->addUrl(&url1.b, &url2.b, &joined.b);
    checks.Check(
        result == S_OK && joined.str() == L"a/b" && url1.str() == L"a" && url2.str() == L"b",
        "vtable addUrl (third method after IDispatch) changes the caller's texts");
  }
  {
    Bstr user(L"demo"), password(L"demo-pass-2026");
    Ref<IDispatch> fields;
    // Null stands for the omitted optional entityId; the vtable route has no other way to leave an
    // argument out.
    const HRESULT result = early->loginIDP(&user.b, &password.b, nullptr, fields.out());
    if (checks.Check(result == S_OK && fields.p != nullptr,
                     "vtable loginIDP logs in and returns a dictionary", HexResult(result))) {
      CheckCalls(
          fields.p,
          {
              {.label = "the result's default member reads ssoToken",
               .member = DISPID_VALUE,
               .flags = DISPATCH_PROPERTYGET,
               .arguments = {ByReference(Text(L"ssoToken"))},
               .also = [](const Outcome& token) { return token.text.rfind(L"ST-", 0) == 0; }},
              {.label = "the result has Count 5",
               .name = L"Count",
               .flags = DISPATCH_METHOD | DISPATCH_PROPERTYGET,
               .also = [](const Outcome& count) { return count.number == 5; }},
              {.label = "the result's Name(1) is SAMLResponse",
               .name = L"Name",
               .flags = DISPATCH_METHOD | DISPATCH_PROPERTYGET,
               .arguments = {ByReference(Number(1))},
               .value = L"SAMLResponse"},
          });
      // Unlike DISPID_VALUE, these ids are not fixed by automation, so they are asked of the
      // object first.
      DISPID exists_id = 0, item_id = 0;
      LPOLESTR exists_name[] = {const_cast<LPOLESTR>(L"Exists")};
      LPOLESTR item_name[] = {const_cast<LPOLESTR>(L"Item")};
      fields->GetIDsOfNames(IID_NULL, exists_name, 1, 0, &exists_id);
      fields->GetIDsOfNames(IID_NULL, item_name, 1, 0, &item_id);
      Var iv(L"iv");
      Outcome exists = Invoke(fields.p, exists_id, DISPATCH_METHOD, {ByValue(iv.v)});
      Outcome item = Invoke(fields.p, item_id, DISPATCH_PROPERTYGET, {ByValue(iv.v)});
      checks.Check(exists.result == S_OK && exists.number == VARIANT_TRUE && item.result == S_OK &&
                       item.text.size() == 32,
                   "the result offers Exists and Item", Describe(item));
      CheckNestedReferences(fields.p, DISPID_VALUE, "the result's default member");
      CheckKeyEnumerator(fields.p);
      CheckCall(fields.p, {.label = "the result refuses an unknown dispatch id",
                           .member = 777,
                           .result = DISP_E_MEMBERNOTFOUND});
    }
  }
  {
    Bstr user(L"locked"), password(L"any");
    Ref<IDispatch> fields;
    // Clears the thread's error slot, so that an error object found afterwards can only stem from
    // this call.
    SetErrorInfo(0, nullptr);
    const HRESULT result = early->loginIDP(&user.b, &password.b, nullptr, fields.out());
    // Taken at once, before the checks below make any further calls.
    const ErrorInfo info = TakeErrorInfo();
    checks.Check(result == (HRESULT)0x800A0005 && fields.p == nullptr,
                 "vtable loginIDP fails with 0x800A0005 for a locked account", HexResult(result));
    checks.Check(info.present && info.guid == kInterfaceId &&
                     info.source == L"qnLogin.clsSSO.loginIDP" &&
                     info.description == L"账号被锁定。",
                 "the error information names the source and the Chinese description",
                 Narrow(info.source) + " " + Narrow(info.description));
  }
  {
    CheckCall(object.p, {.label = "Invoke loginIDP reports the error in EXCEPINFO",
                         .member = kLoginIdpId,
                         .arguments = {ByReference(Text(L"locked")), ByReference(Text(L"any"))},
                         .result = DISP_E_EXCEPTION,
                         .scode = (HRESULT)0x800A0005,
                         .source = L"qnLogin.clsSSO.loginIDP",
                         .description = L"账号被锁定。"});
    // Separate variables and a direct call are needed here, because CheckCall has no way to leave
    // out EXCEPINFO. With nowhere to put the details, Invoke is expected to return the error's own
    // HRESULT instead of DISP_E_EXCEPTION.
    Var user(L"locked"), password(L"any");
    SetErrorInfo(0, nullptr);
    Outcome bare = Invoke(object.p, kLoginIdpId, DISPATCH_METHOD,
                          {ByReference(user.v), ByReference(password.v)}, {}, false);
    const ErrorInfo info = TakeErrorInfo();
    checks.Check(
        bare.result == (HRESULT)0x800A0005 && info.present && info.description == L"账号被锁定。",
        "without EXCEPINFO, Invoke returns the HRESULT with error information",
        HexResult(bare.result));
  }
  // Arguments by name, in another order, the optional one included.
  CheckCall(object.p,
            {.label = "named arguments reach their parameters (password as user name fails)",
             .member = kLoginIdpId,
             .arguments = {Text(L"demo"), Text(L"demo-pass-2026"), Text(L"")},
             .named = {1, 0, 2},
             .result = DISP_E_EXCEPTION,
             .scode = (HRESULT)0x800A0005});

  // The host's own dictionaries reach PostData as late-bound objects, and
  // their failures come back unchanged.
  const std::wstring first_url = plain_url + L"/sso/loginSPProvideLoginInfoServlet";
  {
    auto* fields = new HostDictionary();
    Var name(L"demo"), password(L"demo-pass-2026");
    fields->Put(L"name", name.v);
    fields->Put(L"password", password.v);
    Bstr url(first_url.c_str());
    // PostData takes the dictionary as an in/out IDispatch pointer and could replace it. The check
    // below therefore also requires `dict` to be the same object afterwards.
    IDispatch* dict = fields;
    Var reply;
    const HRESULT result = early->PostData(url.b, &dict, &reply.v);
    checks.Check(result == S_OK && reply.text().rfind(L"OK", 0) == 0 && dict == fields,
                 "vtable PostData posts a host dictionary's fields",
                 HexResult(result) + " " + Narrow(reply.text()));
    fields->Release();
  }
  {
    // The expected scode, source and description are the ones HostDictionary::Invoke fills in for
    // Count, so this passes just when the component forwards all three.
    auto* failing = new HostDictionary(HostDictionary::Failure::kException);
    CheckCall(object.p, {.label = "a host dictionary's exception passes through unchanged",
                         .member = kPostDataId,
                         .arguments = {Text(first_url.c_str()), ByReference(Object(failing))},
                         .result = DISP_E_EXCEPTION,
                         .scode = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, 1234),
                         .source = L"HostDictionary",
                         .description = L"字典拒绝了 Count"});
    failing->Release();
  }
  {
    auto* failing = new HostDictionary(HostDictionary::Failure::kResult);
    Bstr url(first_url.c_str());
    IDispatch* dict = failing;
    Var reply;
    // The dictionary sets no error information in this mode. With the slot cleared, the object
    // found after the call was not left over from an earlier check.
    SetErrorInfo(0, nullptr);
    const HRESULT result = early->PostData(url.b, &dict, &reply.v);
    const ErrorInfo info = TakeErrorInfo();
    checks.Check(result == E_ACCESSDENIED && info.present,
                 "a host dictionary's failing HRESULT passes through unchanged", HexResult(result));
    failing->Release();
  }
  {
    // A dictionary without "Name": error 438, as automation errors reach
    // COM callers, not the DISP_E_UNKNOWNNAME it was found by.
    auto* nameless = new HostDictionary(HostDictionary::Failure::kNoName);
    Var value(L"demo");
    // One field makes Count answer 1, so the dictionary is not empty and the missing Name is the
    // one thing wrong with it.
    nameless->Put(L"name", value.v);
    Bstr url(first_url.c_str());
    IDispatch* dict = nameless;
    Var reply;
    SetErrorInfo(0, nullptr);
    const HRESULT result = early->PostData(url.b, &dict, &reply.v);
    const ErrorInfo info = TakeErrorInfo();
    // Automation errors are 0x800A0000 plus the number: 438 is 0x1B6, giving 0x800A01B6. The
    // description must also mention the member that was not found.
    checks.Check(result == (HRESULT)0x800A01B6 && info.present &&
                     info.description.find(L"Name") != std::wstring::npos,
                 "vtable PostData: a member the host's object lacks is 0x800A01B6 with error "
                 "information",
                 HexResult(result) + " " + Narrow(info.description));
    CheckCall(object.p,
              {.label = "Invoke PostData: the same error is scode 0x800A01B6 in EXCEPINFO",
               .member = kPostDataId,
               .arguments = {Text(first_url.c_str()), Object(nameless)},
               .result = DISP_E_EXCEPTION,
               .scode = (HRESULT)0x800A01B6});
    nameless->Release();
  }
}

// While it runs, "ORB.Dictionary" is this host's class: the component must
// create its dictionaries through the platform rather than its own.
void CheckRegisteredDictionary() {
  // Declared first so that it outlives the WebRequest made below and the class registration, both
  // of which can still call it. Its references keep the dictionaries readable after the component
  // is done with them.
  HostDictionaryFactory factory;
  DWORD cookie = 0;
  const std::wstring class_id = Widen(GuidText(kHostDictionaryClassId).c_str());
  HKEY key = nullptr;
  // Maps the ProgID to this host's class id. No server path is written, because the class object
  // is registered in this process further down and COM finds it there.
  RegCreateKeyExW(HKEY_CLASSES_ROOT, L"ORB.Dictionary\\CLSID", 0, nullptr, 0, KEY_SET_VALUE,
                  nullptr, &key, nullptr);
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(class_id.c_str()),
                 static_cast<DWORD>((class_id.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  const HRESULT offered = CoRegisterClassObject(kHostDictionaryClassId, &factory,
                                                CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  if (checks.Check(SUCCEEDED(offered), "this host offers ORB.Dictionary", HexResult(offered))) {
    Ref<IDispatch> object = NewWebRequest();
    if (!checks.Check(object.p != nullptr,
                      "a WebRequest is made while ORB.Dictionary is the host's")) {
      // This early return has to undo both steps itself, as the code at the end of the function
      // does. A class left registered would point to a factory that no longer exists, and a key
      // left behind would name a class nobody offers.
      CoRevokeClassObject(cookie);
      RegDeleteTreeW(HKEY_CLASSES_ROOT, L"ORB.Dictionary");
      return;
    }
    Var user(L"demo"), password(L"demo-pass-2026");
    Outcome outcome = Invoke(object.p, kLoginIdpId, DISPATCH_METHOD,
                             {ByReference(user.v), ByReference(password.v)});
    const auto& made = factory.made();
    // The first dictionary is the request that is posted, the second the result handed back. The
    // count is tested again before made[0] and made[1] are used, because a failed check does not
    // stop the function.
    checks.Check(outcome.result == S_OK && made.size() == 2,
                 "loginIDP creates its two dictionaries through the registered class",
                 Describe(outcome) + " made " + std::to_string(made.size()));
    if (made.size() == 2) {
      const HostDictionary& request = *made[0];
      // Thirteen puts but twelve distinct keys, as ReqID appears first and last. That is why the
      // size must be 12 while the log has 13 entries.
      const std::vector<std::wstring> order = {
          L"ReqID",          L"act",  L"signedInfo", L"needAuth", L"kickout", L"entityId",
          L"assertHashType", L"name", L"password",   L"authCode", L"ydname",  L"ydpassword",
          L"ReqID"};
      checks.Check(request.puts() == order && request.size() == 12,
                   "the request's twelve fields are put in order, ReqID again before the second "
                   "post");
      checks.Check(request.TypeOf(L"assertHashType") == VT_I2,
                   "assertHashType is put as a 16-bit integer");
      Ref<IUnknown> own;
      // The component could return a dictionary class of its own with the same members; just an
      // object made by this host answers kHostDictionaryId. The || -free chain also keeps
      // QueryInterface from being called when no object came back.
      checks.Check(
          outcome.object != nullptr &&
              SUCCEEDED(outcome.object->QueryInterface(kHostDictionaryId, own.out_void())) &&
              made[1]->size() == 5,
          "the result handed back is the host's own dictionary, holding five fields");
    }
    // The factory still holds its own reference, so this gives back just the one that Invoke
    // returned.
    if (outcome.object) outcome.object->Release();
    CoRevokeClassObject(cookie);
  }
  RegDeleteTreeW(HKEY_CLASSES_ROOT, L"ORB.Dictionary");
}

using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

// DllCanUnloadNow speaks for the whole DLL in this process, so the first check needs the earlier
// check functions to have released their objects. The entry points are called directly, and each
// step then adds or removes a holder and asks again.
void CheckUnloading(const std::wstring& dll) {
  HMODULE module = LoadLibraryW(dll.c_str());
  const auto can_unload = reinterpret_cast<CanUnloadNow>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  const auto get_class = reinterpret_cast<GetClassObject>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  if (!checks.Check(can_unload != nullptr && get_class != nullptr, "the entry points are found")) {
    return;
  }
  checks.Check(can_unload() == S_OK, "DllCanUnloadNow allows unloading when nothing is held");
  Ref<IClassFactory> factory;
  checks.Check(get_class(kClassId, IID_IClassFactory, factory.out_void()) == S_OK,
               "DllGetClassObject gives the class object");
  // Flipping one bit gives an id that certainly differs from the real class.
  GUID other = kClassId;
  other.Data1 ^= 1;
  void* none = nullptr;
  checks.Check(get_class(other, IID_IClassFactory, &none) == CLASS_E_CLASSNOTAVAILABLE,
               "DllGetClassObject refuses another class");
  checks.Check(can_unload() == S_FALSE, "a held class object keeps the DLL");
  factory->LockServer(TRUE);
  // A second reference to the class object, so that it can still be unlocked and used after the
  // Ref is emptied.
  IClassFactory* raw = factory.p;
  raw->AddRef();
  factory.reset();
  checks.Check(can_unload() == S_FALSE, "a server lock keeps the DLL");
  // Balances LockServer(TRUE). A lock left in place would keep the DLL loaded and fail the final
  // check.
  raw->LockServer(FALSE);
  Ref<WebRequestVtable> object;
  const bool made =
      checks.Check(raw->CreateInstance(nullptr, kInterfaceId, object.out_void()) == S_OK,
                   "the class object makes a WebRequest");
  // Comes before the early return, so the reference is given back whether or not the object was
  // made.
  raw->Release();
  if (!made) return;
  checks.Check(can_unload() == S_FALSE, "a WebRequest keeps the DLL");
  Ref<IDispatch> fields;
  Bstr user(L"demo"), password(L"demo-pass-2026");
  object->loginIDP(&user.b, &password.b, nullptr, fields.out());
  // Released before asking, so that the result dictionary is the holder being tested. The login's
  // HRESULT is not kept; the null test on `fields` covers a failure.
  object.reset();
  checks.Check(fields.p != nullptr && can_unload() == S_FALSE,
               "a result dictionary handed out keeps the DLL");
  fields.reset();
  checks.Check(can_unload() == S_OK, "with everything released the DLL may unload");
  // The Refs that pointed into the DLL are empty by now. A Release after the code was unmapped
  // would crash, so keep this last.
  FreeLibrary(module);
}

// Logs in with a copy of the DLL at `copy` whose config.ini names a port
// nothing listens on: the error names that port only if the settings came
// from the copy's own folder.
void CheckAppPath(const std::wstring& dll, const std::wstring& copy, const std::wstring& config,
                  const std::string& port, const std::string& name) {
  // FALSE lets the copy replace one left by an earlier run.
  CopyFileW(dll.c_str(), copy.c_str(), FALSE);
  const std::string text = "[Profile]\r\nSSOUrl=http://localhost:" + port + "\r\n";
  HANDLE file = CreateFileW(config.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);

  // The full path makes Windows load the copy as a module of its own, beside the registered DLL of
  // the same name. The class object is then taken from this module's export, as CoCreateInstance
  // would lead to the registered one.
  HMODULE module = LoadLibraryW(copy.c_str());
  const auto get_class = reinterpret_cast<GetClassObject>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  Ref<IClassFactory> factory;
  Ref<WebRequestVtable> object;
  // The order matters: `factory` is used just after get_class has filled it.
  if (get_class == nullptr || FAILED(get_class(kClassId, IID_IClassFactory, factory.out_void())) ||
      FAILED(factory->CreateInstance(nullptr, kInterfaceId, object.out_void()))) {
    checks.Check(false, name, "the copy does not load");
    return;
  }
  Bstr user(L"demo"), password(L"demo-pass-2026");
  Ref<IDispatch> fields;
  const HRESULT result = object->loginIDP(&user.b, &password.b, nullptr, fields.out());
  const ErrorInfo info = TakeErrorInfo();
  checks.Check(result == (HRESULT)0x800A03EA &&
                   info.description.find(L"localhost:" + Widen(port.c_str())) != std::wstring::npos,
               name, HexResult(result) + " " + Narrow(info.description));
  // Emptied by hand because the destructors run after FreeLibrary and would then call Release in
  // code that is no longer loaded.
  object.reset();
  factory.reset();
  FreeLibrary(module);
}

}  // namespace
}  // namespace qnagent::wine_tests

// Returns 2 for wrong arguments, 1 when COM cannot start, and otherwise what Finish makes of the
// checks.
int main(int argc, char** argv) {
  using namespace qnagent::wine_tests;
  if (!ArgumentsAre(argc, 3, "com_host REGISTERED-DLL PLAIN-IDP-URL WORK-FOLDER")) return 2;
  const std::wstring dll = Widen(argv[1]);
  const std::wstring plain_url = Widen(argv[2]);
  const std::wstring work = Widen(argv[3]);
  // Puts this thread in a single-threaded apartment, which fits the Apartment threading model of
  // the class: its objects are called directly, without a proxy.
  if (FAILED(CoInitialize(nullptr))) {
    std::fprintf(stderr, "com_host: CoInitialize failed\n");
    return 1;
  }
  CheckExportsAndResources(dll);
  CheckTypeLibrary(dll);
  CheckRegistration(dll);
  CheckDispatch();
  CheckLogin(plain_url);
  CheckRegisteredDictionary();
  // Placed after the checks that create objects, because it starts by expecting that nothing in
  // the DLL is held.
  CheckUnloading(dll);
  // The result is ignored, as the folder may well exist already.
  CreateDirectoryW(work.c_str(), nullptr);
  // The two calls use different ports, so the error text shows which config.ini was read: "1"
  // comes from the work folder and "2" from the drive root.
  CheckAppPath(dll, work + L"\\QNAGENT.dll", work + L"\\config.ini", "1",
               "AppPath is the folder of the DLL that was loaded, not of the host program");
  CheckAppPath(dll, L"C:\\QNAGENT.dll", L"C:\\config.ini", "2",
               "a DLL in a drive root reads config.ini from that root");
  // The check functions have returned and their Refs are gone, so no COM object is released after
  // COM has shut down.
  CoUninitialize();
  return checks.Finish();
}
