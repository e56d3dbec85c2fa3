// make_type_library: writes the type library of QNAGENT.dll and the
// "_IID_WEBREQUEST" resource, both embedded in the DLL.
//
//   make_type_library OUTPUT.tlb OUTPUT-IID.bin
//
// It runs at build time (under Wine when cross-building) and builds the
// library through the system's own ICreateTypeLib2, which gives what an IDL
// compiler cannot: a BSTR* parameter with the default value "", and a file
// that holds no build time, so every build writes the same bytes. Debian's
// widl (mingw-w64-tools 10.0.0, "Wine IDL Compiler version 7.0", with
// Wine's oaidl.idl and stdole2.tlb) stops at loginIDP's
// [in, out, optional, defaultvalue("")] BSTR* entityId with "string default
// value applied to non-string type" (defaultvalue(L"") too); without that
// default it builds the library, but hosts would then have to pass entityId.
#include <oaidl.h>
#include <oleauto.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shell/com/com_ids.h"
#include "shell/com/com_ptr.h"
#include "shell/com/web_request_members.h"

namespace qnagent::com {
namespace {

// A failed call, reported by main.
struct Failure {
  const char* what;
  HRESULT result;
};

void Check(HRESULT result, const char* what) {
  if (FAILED(result)) throw Failure{what, result};
}

// Type descriptions of the parameter and result types; they point at each
// other, so they live together.
struct TypeDescriptions {
  TYPEDESC text{};             // BSTR
  TYPEDESC text_pointer{};     // BSTR*
  TYPEDESC variant{};          // VARIANT
  TYPEDESC variant_pointer{};  // VARIANT*
  TYPEDESC object{};           // IDispatch*
  TYPEDESC object_pointer{};   // IDispatch**

  TypeDescriptions() {
    text.vt = VT_BSTR;
    text_pointer.vt = VT_PTR;
    text_pointer.lptdesc = &text;
    variant.vt = VT_VARIANT;
    variant_pointer.vt = VT_PTR;
    variant_pointer.lptdesc = &variant;
    object.vt = VT_DISPATCH;
    object_pointer.vt = VT_PTR;
    object_pointer.lptdesc = &object;
  }
  TypeDescriptions(const TypeDescriptions&) = delete;
  TypeDescriptions& operator=(const TypeDescriptions&) = delete;
};

void AddMember(ICreateTypeInfo& info, UINT index, const Member& member,
               const TypeDescriptions& types, PARAMDESCEX& empty_text_default) {
  std::vector<ELEMDESC> elements(member.parameters.size() + 1);
  for (size_t i = 0; i < member.parameters.size(); ++i) {
    const Parameter& parameter = member.parameters[i];
    ELEMDESC& element = elements[i];
    switch (parameter.kind) {
      case ParameterKind::kTextIn:
        element.tdesc = types.text;
        element.paramdesc.wParamFlags = PARAMFLAG_FIN;
        break;
      case ParameterKind::kTextInOut:
        element.tdesc = types.text_pointer;
        element.paramdesc.wParamFlags = PARAMFLAG_FIN | PARAMFLAG_FOUT;
        break;
      case ParameterKind::kObjectInOut:
        element.tdesc = types.object_pointer;
        element.paramdesc.wParamFlags = PARAMFLAG_FIN | PARAMFLAG_FOUT;
        break;
    }
    if (parameter.defaults_to_empty_text) {
      element.paramdesc.wParamFlags |= PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT;
      element.paramdesc.pparamdescex = &empty_text_default;
    }
  }
  // The [out, retval] parameter: a pointer to the result's type, IDispatch*
  // being VT_DISPATCH.
  ELEMDESC& result = elements.back();
  switch (member.result) {
    case ResultKind::kVariant:
      result.tdesc = types.variant_pointer;
      break;
    case ResultKind::kObject:
      result.tdesc = types.object_pointer;
      break;
    case ResultKind::kText:
      result.tdesc = types.text_pointer;
      break;
  }
  result.paramdesc.wParamFlags = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;

  FUNCDESC function{};
  function.memid = member.id;
  function.funckind = FUNC_PUREVIRTUAL;
  function.invkind = INVOKE_FUNC;
  function.callconv = CC_STDCALL;
  function.cParams = static_cast<SHORT>(elements.size());
  function.lprgelemdescParam = elements.data();
  function.elemdescFunc.tdesc.vt = VT_HRESULT;
  Check(info.AddFuncDesc(index, &function), "AddFuncDesc");

  // The retval parameter is unnamed, as an IDL compiler leaves it.
  std::vector<LPOLESTR> names = {const_cast<LPOLESTR>(member.name)};
  for (const Parameter& parameter : member.parameters) {
    names.push_back(const_cast<LPOLESTR>(parameter.name));
  }
  Check(info.SetFuncAndParamNames(index, names.data(), static_cast<UINT>(names.size())),
        "SetFuncAndParamNames");
}

void WriteTypeLibrary(const wchar_t* path) {
  ComPtr<ICreateTypeLib2> library;
  // The library describes the build it ships in: 32-bit or 64-bit Windows.
  const SYSKIND system = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;
  Check(CreateTypeLib2(system, path, library.out()), "CreateTypeLib2");
  Check(library->SetGuid(kLibraryId), "SetGuid (library)");
  Check(library->SetName(const_cast<LPOLESTR>(kLibraryName)), "SetName (library)");
  Check(library->SetVersion(kLibraryMajorVersion, kLibraryMinorVersion), "SetVersion");
  Check(library->SetLcid(LOCALE_NEUTRAL), "SetLcid");

  // IDispatch comes from the standard OLE automation library, the only one
  // imported.
  ComPtr<ITypeLib> standard;
  Check(LoadTypeLib(L"stdole2.tlb", standard.out()), "LoadTypeLib (stdole2.tlb)");
  ComPtr<ITypeInfo> dispatch;
  Check(standard->GetTypeInfoOfGuid(IID_IDispatch, dispatch.out()), "GetTypeInfoOfGuid");

  ComPtr<ICreateTypeInfo> interface_info;
  Check(library->CreateTypeInfo(const_cast<LPOLESTR>(kInterfaceName), TKIND_INTERFACE,
                                interface_info.out()),
        "CreateTypeInfo (interface)");
  Check(interface_info->SetGuid(kWebRequestInterfaceId), "SetGuid (interface)");
  Check(interface_info->SetTypeFlags(TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE |
                                     TYPEFLAG_FOLEAUTOMATION),
        "SetTypeFlags (interface)");
  HREFTYPE dispatch_reference = 0;
  Check(interface_info->AddRefTypeInfo(dispatch.get(), &dispatch_reference), "AddRefTypeInfo");
  Check(interface_info->AddImplType(0, dispatch_reference), "AddImplType (interface)");

  const TypeDescriptions types;
  PARAMDESCEX empty_text_default{};
  empty_text_default.cBytes = sizeof empty_text_default;
  empty_text_default.varDefaultValue.vt = VT_BSTR;
  empty_text_default.varDefaultValue.bstrVal = SysAllocString(L"");
  for (size_t i = 0; i < kWebRequestMembers.size(); ++i) {
    AddMember(*interface_info.get(), static_cast<UINT>(i), kWebRequestMembers[i], types,
              empty_text_default);
  }
  SysFreeString(empty_text_default.varDefaultValue.bstrVal);
  Check(interface_info->LayOut(), "LayOut (interface)");

  ComPtr<ITypeInfo> interface_type;
  Check(interface_info->QueryInterface(IID_ITypeInfo, interface_type.out_void()),
        "QueryInterface (ITypeInfo)");
  ComPtr<ICreateTypeInfo> class_info;
  Check(library->CreateTypeInfo(const_cast<LPOLESTR>(kClassName), TKIND_COCLASS, class_info.out()),
        "CreateTypeInfo (class)");
  Check(class_info->SetGuid(kWebRequestClassId), "SetGuid (class)");
  Check(class_info->SetTypeFlags(TYPEFLAG_FCANCREATE), "SetTypeFlags (class)");
  HREFTYPE interface_reference = 0;
  Check(class_info->AddRefTypeInfo(interface_type.get(), &interface_reference),
        "AddRefTypeInfo (class)");
  Check(class_info->AddImplType(0, interface_reference), "AddImplType (class)");
  Check(class_info->SetImplTypeFlags(0, IMPLTYPEFLAG_FDEFAULT), "SetImplTypeFlags");
  Check(class_info->LayOut(), "LayOut (class)");

  Check(library->SaveAllChanges(), "SaveAllChanges");
}

// The "_IID_WEBREQUEST" resource: the size of an interface identifier (16)
// as a 32-bit little-endian value, then the identifier's 16 bytes as they
// lie in memory.
void WriteInterfaceIdResource(const wchar_t* path) {
  unsigned char bytes[4 + sizeof(GUID)] = {16, 0, 0, 0};
  memcpy(bytes + 4, &kWebRequestInterfaceId, sizeof(GUID));
  FILE* file = _wfopen(path, L"wb");
  if (file == nullptr) throw Failure{"_wfopen (interface id resource)", E_FAIL};
  const bool written = fwrite(bytes, 1, sizeof bytes, file) == sizeof bytes;
  if (fclose(file) != 0 || !written) throw Failure{"fwrite (interface id resource)", E_FAIL};
}

}  // namespace
}  // namespace qnagent::com

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc != 3) {
    std::fprintf(stderr, "usage: make_type_library OUTPUT.tlb OUTPUT-IID.bin\n");
    return 2;
  }
  if (FAILED(CoInitialize(nullptr))) {
    std::fprintf(stderr, "make_type_library: CoInitialize failed\n");
    return 1;
  }
  int status = 0;
  try {
    qnagent::com::WriteTypeLibrary(argv[1]);
    qnagent::com::WriteInterfaceIdResource(argv[2]);
  } catch (const qnagent::com::Failure& failure) {
    std::fprintf(stderr, "make_type_library: %s failed (HRESULT 0x%08lX)\n", failure.what,
                 static_cast<unsigned long>(failure.result));
    status = 1;
  }
  CoUninitialize();
  LocalFree(argv);
  return status;
}
