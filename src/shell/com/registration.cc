// Self-registration: DllRegisterServer and DllUnregisterServer write and
// remove the class, its ProgID and the embedded type library. Only
// WebRequest is registered: the ProgIDs of the outside components
// ("ORB.Dictionary" and the others) belong to their own installations, which
// registering the built-in stand-ins would take over and unregistering would
// break.
#include <objbase.h>
#include <oleauto.h>
#include <olectl.h>
#include <windows.h>

#include <string>

#include "shell/com/com_ids.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace qnagent::com {
namespace {

std::wstring GuidText(const GUID& guid) {
  wchar_t text[40];
  StringFromGUID2(guid, text, 40);
  return text;
}

std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(reinterpret_cast<HMODULE>(&__ImageBase), path.data(),
                                            static_cast<DWORD>(path.size()));
    if (length == 0) return std::wstring();
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::wstring ClassKey() { return L"CLSID\\" + GuidText(kWebRequestClassId); }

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

constexpr SYSKIND kSysKind = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;

bool RegisterClassKeys(const std::wstring& path) {
  const std::wstring prog_id = kProgId;
  const std::wstring class_id = GuidText(kWebRequestClassId);
  const std::wstring library_id = GuidText(kLibraryId);
  const std::wstring apartment = L"Apartment";
  const std::wstring version =
      std::to_wstring(kLibraryMajorVersion) + L"." + std::to_wstring(kLibraryMinorVersion);
  const std::wstring class_key = ClassKey();
  return Write(prog_id, nullptr, &prog_id) && Write(prog_id + L"\\CLSID", nullptr, &class_id) &&
         Write(class_key, nullptr, &prog_id) &&
         Write(class_key + L"\\InprocServer32", nullptr, &path) &&
         Write(class_key + L"\\InprocServer32", L"ThreadingModel", &apartment) &&
         Write(class_key + L"\\ProgID", nullptr, &prog_id) &&
         Write(class_key + L"\\VERSION", nullptr, &version) &&
         Write(class_key + L"\\TypeLib", nullptr, &library_id) &&
         Write(class_key + L"\\Programmable", nullptr, nullptr);
}

bool RegisterLibrary(const std::wstring& path) {
  ITypeLib* library = nullptr;
  if (FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library))) return false;
  const HRESULT registered = RegisterTypeLib(library, const_cast<LPOLESTR>(path.c_str()), nullptr);
  library->Release();
  return SUCCEEDED(registered);
}

}  // namespace
}  // namespace qnagent::com

STDAPI DllUnregisterServer() {
  using namespace qnagent::com;
  // A library that is not registered is already what this call wants.
  UnRegisterTypeLib(kLibraryId, kLibraryMajorVersion, kLibraryMinorVersion, LOCALE_NEUTRAL,
                    kSysKind);
  bool removed = true;
  // The ProgID goes only while it still names this class: a later
  // installation may have taken it over.
  const std::wstring prog_id = kProgId;
  if (CompareStringOrdinal(ReadDefault(prog_id + L"\\CLSID").c_str(), -1,
                           GuidText(kWebRequestClassId).c_str(), -1, TRUE) == CSTR_EQUAL) {
    removed = Remove(prog_id);
  }
  removed = Remove(ClassKey()) && removed;
  return removed ? S_OK : SELFREG_E_CLASS;
}

STDAPI DllRegisterServer() {
  using namespace qnagent::com;
  const std::wstring path = ModulePath();
  if (path.empty()) return SELFREG_E_CLASS;
  if (!RegisterClassKeys(path)) {
    DllUnregisterServer();
    return SELFREG_E_CLASS;
  }
  if (!RegisterLibrary(path)) {
    DllUnregisterServer();
    return SELFREG_E_TYPELIB;
  }
  return S_OK;
}
