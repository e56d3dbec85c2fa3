#ifndef QNAGENT_SHELL_COM_COM_IDS_H_
#define QNAGENT_SHELL_COM_COM_IDS_H_

#include <windows.h>

namespace qnagent::com {

// The fixed identifiers of the automation surface. Hosts compiled against
// the type library bind to them, so they never change.
// Library QNAGENT 1.0.
inline constexpr GUID kLibraryId = {
    0x7BE34278, 0x1663, 0x4149, {0x9B, 0x9F, 0xBF, 0x76, 0x2F, 0xA1, 0x80, 0x7D}};
// Interface _WebRequest.
inline constexpr GUID kWebRequestInterfaceId = {
    0x83687CC3, 0x2C72, 0x4BB2, {0x8B, 0xFA, 0x64, 0xBD, 0x47, 0x03, 0x6C, 0x87}};
// Class WebRequest.
inline constexpr GUID kWebRequestClassId = {
    0x2D06BAEE, 0x7DDF, 0x40F4, {0x91, 0x2E, 0x03, 0xA7, 0x83, 0x1D, 0x06, 0xB5}};

inline constexpr wchar_t kLibraryName[] = L"QNAGENT";
inline constexpr WORD kLibraryMajorVersion = 1;
inline constexpr WORD kLibraryMinorVersion = 0;
inline constexpr wchar_t kInterfaceName[] = L"_WebRequest";
inline constexpr wchar_t kClassName[] = L"WebRequest";
inline constexpr wchar_t kProgId[] = L"QNAGENT.WebRequest";

// Class QNAGENT.Dictionary: the built-in keyed dictionary, creatable by
// hosts, outside the type library (it is reached late-bound only).
inline constexpr GUID kDictionaryClassId = {
    0x8AC63E0D, 0x9CC5, 0x412E, {0xA4, 0xC5, 0x24, 0xBC, 0xD8, 0x9F, 0x58, 0x9D}};
inline constexpr wchar_t kDictionaryProgId[] = L"QNAGENT.Dictionary";
// The keyed dictionary's customary ProgID, registered to the built-in class
// only on machines where no other component owns it.
inline constexpr wchar_t kSharedDictionaryProgId[] = L"ORB.Dictionary";

// Dispatch identifiers of the interface's members.
inline constexpr DISPID kPostDataId = 0x60030001;
inline constexpr DISPID kLoginIdpId = 0x60030002;
inline constexpr DISPID kAddUrlId = 0x60030005;

}  // namespace qnagent::com

#endif  // QNAGENT_SHELL_COM_COM_IDS_H_
