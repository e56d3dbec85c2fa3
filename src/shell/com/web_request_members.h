#ifndef QNAGENT_SHELL_COM_WEB_REQUEST_MEMBERS_H_
#define QNAGENT_SHELL_COM_WEB_REQUEST_MEMBERS_H_

#include <oaidl.h>
#include <windows.h>

#include <array>
#include <span>

#include "shell/com/com_ids.h"

namespace qnagent::com {

// The members of _WebRequest as the type library describes them and the
// dispatch code accepts them: one table, so the two cannot disagree.

// How a parameter travels.
enum class ParameterKind {
  kTextIn,       // BSTR, [in]
  kTextInOut,    // BSTR*, [in, out]
  kObjectInOut,  // IDispatch**, [in, out]
};

// What a member hands back through its final [out, retval] parameter.
enum class ResultKind {
  kVariant,  // VARIANT*
  kObject,   // IDispatch**
  kText,     // BSTR*
};

struct Parameter {
  const wchar_t* name;
  ParameterKind kind;
  // [optional, defaultvalue("")]: an omitted argument is the empty text.
  bool defaults_to_empty_text = false;
};

struct Member {
  const wchar_t* name;
  DISPID id;
  std::span<const Parameter> parameters;
  ResultKind result;
};

inline constexpr std::array<Parameter, 2> kPostDataParameters = {{
    {L"url", ParameterKind::kTextIn},
    {L"dict", ParameterKind::kObjectInOut},
}};
inline constexpr std::array<Parameter, 3> kLoginIdpParameters = {{
    {L"userName", ParameterKind::kTextInOut},
    {L"pwd", ParameterKind::kTextInOut},
    {L"entityId", ParameterKind::kTextInOut, true},
}};
inline constexpr std::array<Parameter, 2> kAddUrlParameters = {{
    {L"url1", ParameterKind::kTextInOut},
    {L"url2", ParameterKind::kTextInOut},
}};

// In vtable order, after the seven methods of IDispatch.
inline constexpr std::array<Member, 3> kWebRequestMembers = {{
    {L"PostData", kPostDataId, kPostDataParameters, ResultKind::kVariant},
    {L"loginIDP", kLoginIdpId, kLoginIdpParameters, ResultKind::kObject},
    {L"addUrl", kAddUrlId, kAddUrlParameters, ResultKind::kText},
}};

// The early-bound side of the dual interface _WebRequest, in vtable order.
// Every method returns S_OK or a failing HRESULT with error information set
// (IErrorInfo).
struct WebRequestInterface : public IDispatch {
  // Posts the fields of *dict (none when dict or *dict is null) to url;
  // *retval receives the response text as VT_BSTR.
  virtual HRESULT STDMETHODCALLTYPE PostData(BSTR url, IDispatch** dict, VARIANT* retval) = 0;
  // Logs *userName in with *pwd (entityId null means ""); *retval receives
  // the result dictionary.
  virtual HRESULT STDMETHODCALLTYPE loginIDP(BSTR* userName, BSTR* pwd, BSTR* entityId,
                                             IDispatch** retval) = 0;
  // Joins *url1 and *url2, removing a "/" from either in place.
  virtual HRESULT STDMETHODCALLTYPE addUrl(BSTR* url1, BSTR* url2, BSTR* retval) = 0;
};

}  // namespace qnagent::com

#endif  // QNAGENT_SHELL_COM_WEB_REQUEST_MEMBERS_H_
