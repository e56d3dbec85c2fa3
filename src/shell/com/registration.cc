// Self-registration: DllRegisterServer and DllUnregisterServer write and
// remove the classes (WebRequest and Dictionary), their ProgIDs and the
// embedded type library.
//
// On 64-bit Windows the 32-bit and the 64-bit DLL may both be registered:
// each writes its class keys into its own registry view (CLSID is
// redirected for 32-bit programs), while ProgID keys and the type library
// key are shared by both views. Unregistering one DLL therefore removes its
// own class keys and its own type library platform entry, and a ProgID only
// once no view holds the class it names.
//
// "ORB.Dictionary", the customary ProgID of the keyed dictionary, is written
// only where no other component owns it, and removed only while it still
// names our class: a machine with the other component keeps it.
#include <objbase.h>
#include <oleauto.h>
#include <olectl.h>
#include <windows.h>

#include <string>
#include <vector>

#include "outside/common/module_path.h"
#include "shell/com/com_ids.h"
#include "shell/com/com_ptr.h"
#include "shell/com/com_text.h"

namespace qnagent::com {
namespace {

std::wstring GuidText(const GUID& guid) {
  wchar_t text[40];
  StringFromGUID2(guid, text, 40);
  return text;
}

// A creatable class of this DLL and the ProgID it is registered under.
struct ServerClass {
  const GUID& class_id;
  const wchar_t* prog_id;
  bool described_by_type_library;
};

constexpr ServerClass kWebRequestClass{kWebRequestClassId, kProgId, true};
constexpr ServerClass kDictionaryClass{kDictionaryClassId, kDictionaryProgId, false};
constexpr ServerClass kClasses[] = {kWebRequestClass, kDictionaryClass};

std::wstring ClassKey(const ServerClass& server_class) {
  return L"CLSID\\" + GuidText(server_class.class_id);
}

// Creates `key` under HKEY_CLASSES_ROOT and, unless `value` is null, sets
// its value `name` (null for the default value).
bool Write(const std::wstring& key, const wchar_t* name, const std::wstring* value) {
  HKEY handle = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                      &handle, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  LONG status = ERROR_SUCCESS;
  if (value != nullptr) {
    status = RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value->c_str()),
                            static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t)));
  }
  RegCloseKey(handle);
  return status == ERROR_SUCCESS;
}

// The default value of `key` under HKEY_CLASSES_ROOT, or "" when absent.
std::wstring ReadDefault(const std::wstring& key) {
  wchar_t value[256] = {};
  DWORD size = sizeof value - sizeof(wchar_t);
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS) {
    return std::wstring();
  }
  return value;
}

bool Remove(const std::wstring& key) {
  const LONG status = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

// Whether `prog_id` is registered to the class `class_id`.
bool NamesClass(const wchar_t* prog_id, const GUID& class_id) {
  return CompareStringOrdinal(ReadDefault(std::wstring(prog_id) + L"\\CLSID").c_str(), -1,
                              GuidText(class_id).c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Whether some program has registered `prog_id` to any class.
bool IsRegistered(const wchar_t* prog_id) {
  return !ReadDefault(std::wstring(prog_id) + L"\\CLSID").empty();
}

// Whether the class key of `server_class` is present in the 32-bit or the
// 64-bit registry view (on 32-bit Windows both flags name the one view).
bool IsInEitherView(const ServerClass& server_class) {
  for (const REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, ClassKey(server_class).c_str(), 0, KEY_QUERY_VALUE | view,
                      &handle) == ERROR_SUCCESS) {
      RegCloseKey(handle);
      return true;
    }
  }
  return false;
}

// Removes `prog_id` when it names `server_class` and no view holds that
// class any more.
bool RemoveProgIdOfRemovedClass(const wchar_t* prog_id, const ServerClass& server_class) {
  if (!NamesClass(prog_id, server_class.class_id) || IsInEitherView(server_class)) return true;
  return Remove(prog_id);
}

constexpr SYSKIND kSysKind = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;
// The registry view and the type library platform of the other DLL.
constexpr REGSAM kOtherView = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
constexpr const wchar_t* kOtherPlatform = sizeof(void*) == 8 ? L"win32" : L"win64";

// A key with its values and subkeys, read from one registry view.
struct KeyTree {
  struct Value {
    std::wstring name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
  };
  std::wstring name;
  std::vector<Value> values;
  std::vector<KeyTree> subkeys;
};

bool ReadTree(HKEY parent, const std::wstring& name, REGSAM view, KeyTree& tree) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(parent, name.c_str(), 0, KEY_READ | view, &handle) != ERROR_SUCCESS) {
    return false;
  }
  tree.name = name;
  for (DWORD index = 0;; ++index) {
    wchar_t value_name[256];
    DWORD name_length = 256;
    BYTE data[1024];
    DWORD data_size = sizeof data;
    KeyTree::Value value;
    if (RegEnumValueW(handle, index, value_name, &name_length, nullptr, &value.type, data,
                      &data_size) != ERROR_SUCCESS) {
      break;
    }
    value.name.assign(value_name, name_length);
    value.data.assign(data, data + data_size);
    tree.values.push_back(std::move(value));
  }
  for (DWORD index = 0;; ++index) {
    wchar_t subkey_name[256];
    DWORD name_length = 256;
    if (RegEnumKeyExW(handle, index, subkey_name, &name_length, nullptr, nullptr, nullptr,
                      nullptr) != ERROR_SUCCESS) {
      break;
    }
    KeyTree subkey;
    if (ReadTree(handle, std::wstring(subkey_name, name_length), view, subkey)) {
      tree.subkeys.push_back(std::move(subkey));
    }
  }
  RegCloseKey(handle);
  return true;
}

void WriteTree(HKEY parent, const KeyTree& tree, REGSAM view) {
  HKEY handle = nullptr;
  if (RegCreateKeyExW(parent, tree.name.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, &handle,
                      nullptr) != ERROR_SUCCESS) {
    return;
  }
  for (const KeyTree::Value& value : tree.values) {
    RegSetValueExW(handle, value.name.empty() ? nullptr : value.name.c_str(), 0, value.type,
                   value.data.data(), static_cast<DWORD>(value.data.size()));
  }
  for (const KeyTree& subkey : tree.subkeys) WriteTree(handle, subkey, view);
  RegCloseKey(handle);
}

// Whether the other DLL's type library entry is registered.
bool OtherPlatformHoldsLibrary() {
  const std::wstring key = L"TypeLib\\" + GuidText(kLibraryId) + L"\\" +
                           std::to_wstring(kLibraryMajorVersion) + L"." +
                           std::to_wstring(kLibraryMinorVersion) + L"\\0\\" + kOtherPlatform;
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(handle);
  return true;
}

// Removes this platform's type library entry. UnRegisterTypeLib also
// deletes the interface keys; where those are shared by both views (as
// under Wine; Windows redirects them), the other DLL's are put back.
void UnregisterLibrary() {
  const std::wstring interface_key = L"Interface\\" + GuidText(kWebRequestInterfaceId);
  KeyTree other_interface;
  const bool keep_other = OtherPlatformHoldsLibrary() &&
                          ReadTree(HKEY_CLASSES_ROOT, interface_key, kOtherView, other_interface);
  // A library that is not registered is already what this call wants.
  UnRegisterTypeLib(kLibraryId, kLibraryMajorVersion, kLibraryMinorVersion, LOCALE_NEUTRAL,
                    kSysKind);
  if (keep_other) {
    KeyTree left;
    if (!ReadTree(HKEY_CLASSES_ROOT, interface_key, kOtherView, left)) {
      WriteTree(HKEY_CLASSES_ROOT, other_interface, kOtherView);
    }
  }
}

bool RegisterProgId(const std::wstring& prog_id, const ServerClass& server_class) {
  const std::wstring class_id = GuidText(server_class.class_id);
  const std::wstring name = server_class.prog_id;
  return Write(prog_id, nullptr, &name) && Write(prog_id + L"\\CLSID", nullptr, &class_id);
}

bool RegisterClassKeys(const ServerClass& server_class, const std::wstring& path) {
  const std::wstring prog_id = server_class.prog_id;
  const std::wstring apartment = L"Apartment";
  const std::wstring class_key = ClassKey(server_class);
  if (!Write(class_key, nullptr, &prog_id) ||
      !Write(class_key + L"\\InprocServer32", nullptr, &path) ||
      !Write(class_key + L"\\InprocServer32", L"ThreadingModel", &apartment) ||
      !Write(class_key + L"\\ProgID", nullptr, &prog_id) ||
      !RegisterProgId(prog_id, server_class)) {
    return false;
  }
  if (!server_class.described_by_type_library) return true;
  const std::wstring library_id = GuidText(kLibraryId);
  const std::wstring version =
      std::to_wstring(kLibraryMajorVersion) + L"." + std::to_wstring(kLibraryMinorVersion);
  return Write(class_key + L"\\VERSION", nullptr, &version) &&
         Write(class_key + L"\\TypeLib", nullptr, &library_id) &&
         Write(class_key + L"\\Programmable", nullptr, nullptr);
}

bool RegisterLibrary(const std::wstring& path) {
  ComPtr<ITypeLib> library;
  if (FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.out()))) return false;
  return SUCCEEDED(RegisterTypeLib(library.get(), const_cast<LPOLESTR>(path.c_str()), nullptr));
}

}  // namespace
}  // namespace qnagent::com

STDAPI DllUnregisterServer() {
  using namespace qnagent::com;
  UnregisterLibrary();
  bool removed = true;
  for (const ServerClass& server_class : kClasses) {
    removed = Remove(ClassKey(server_class)) && removed;
  }
  for (const ServerClass& server_class : kClasses) {
    removed = RemoveProgIdOfRemovedClass(server_class.prog_id, server_class) && removed;
  }
  removed = RemoveProgIdOfRemovedClass(kSharedDictionaryProgId, kDictionaryClass) && removed;
  return removed ? S_OK : SELFREG_E_CLASS;
}

STDAPI DllRegisterServer() {
  using namespace qnagent::com;
  const std::wstring path = WideString(qnagent::outside::ModuleFilePath());
  if (path.empty()) return SELFREG_E_CLASS;
  bool registered = true;
  for (const ServerClass& server_class : kClasses) {
    registered = registered && RegisterClassKeys(server_class, path);
  }
  if (registered && (!IsRegistered(kSharedDictionaryProgId) ||
                     NamesClass(kSharedDictionaryProgId, kDictionaryClassId))) {
    registered = RegisterProgId(kSharedDictionaryProgId, kDictionaryClass);
  }
  if (!registered) {
    DllUnregisterServer();
    return SELFREG_E_CLASS;
  }
  if (!RegisterLibrary(path)) {
    DllUnregisterServer();
    return SELFREG_E_TYPELIB;
  }
  return S_OK;
}
