#ifndef QNAGENT_TESTS_WINE_HOST_WEB_REQUEST_INTERFACE_H_
#define QNAGENT_TESTS_WINE_HOST_WEB_REQUEST_INTERFACE_H_

// QNAGENT.WebRequest as a C++ host sees it from the type library: the
// identifiers of its type library, class and dual interface, and that
// interface's vtable. Written out here again, not taken from the component's
// sources, so that a change on its side shows up as a failure.

#include <oaidl.h>
#include <objbase.h>
#include <windows.h>

namespace qnagent::wine_tests {

// A GUID from the form the registry shows, "{7BE34278-1663-...}"; all zeros
// (which no check accepts) for anything else.
inline GUID GuidFrom(const wchar_t* text) {
  GUID guid{};
  if (FAILED(IIDFromString(text, &guid))) guid = GUID{};
  return guid;
}

inline const GUID kLibraryId = GuidFrom(L"{7BE34278-1663-4149-9B9F-BF762FA1807D}");
inline const GUID kClassId = GuidFrom(L"{2D06BAEE-7DDF-40F4-912E-03A7831D06B5}");
inline const GUID kInterfaceId = GuidFrom(L"{83687CC3-2C72-4BB2-8BFA-64BD47036C87}");

// The early-bound interface. It must have external linkage: in an anonymous
// namespace the compiler may conclude that nothing implements it and turn
// every call into a call of a pure virtual function.
struct WebRequestVtable : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE PostData(BSTR url, IDispatch** dict, VARIANT* retval) = 0;
  virtual HRESULT STDMETHODCALLTYPE loginIDP(BSTR* userName, BSTR* pwd, BSTR* entityId,
                                             IDispatch** retval) = 0;
  virtual HRESULT STDMETHODCALLTYPE addUrl(BSTR* url1, BSTR* url2, BSTR* retval) = 0;
};

}  // namespace qnagent::wine_tests

#endif  // QNAGENT_TESTS_WINE_HOST_WEB_REQUEST_INTERFACE_H_
