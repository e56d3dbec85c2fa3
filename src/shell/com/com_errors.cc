#include "shell/com/com_errors.h"

#include <new>
#include <string>

#include "automation/standard_errors.h"
#include "shell/com/com_ptr.h"
#include "shell/com/com_text.h"

namespace qnagent::com {
namespace {

AutomationError WithResult(const AutomationError& error, HRESULT result) {
  return AutomationError(error.number(), error.source(), error.description(),
                         static_cast<uint32_t>(result));
}

// The system's text for an HRESULT, or "" when it has none.
Text SystemDescription(HRESULT result) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  Text text;
  if (length != 0 && buffer != nullptr) text.assign(reinterpret_cast<char16_t*>(buffer), length);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' ')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

AutomationError CurrentError() {
  try {
    throw;
  } catch (const AutomationError& error) {
    return error;
  } catch (const std::bad_alloc&) {
    return AutomationError(7, automation::kPlatformSource, u"Out of memory",
                           static_cast<uint32_t>(E_OUTOFMEMORY));
  } catch (const std::exception& error) {
    return AutomationError(51, automation::kPlatformSource,
                           u"Internal error: " + FromUtf8(error.what()),
                           static_cast<uint32_t>(E_UNEXPECTED));
  } catch (...) {
    return AutomationError(51, automation::kPlatformSource, u"Internal error",
                           static_cast<uint32_t>(E_UNEXPECTED));
  }
}

HRESULT ReportError(const AutomationError& error, const GUID& interface_id) {
  HRESULT result = static_cast<HRESULT>(error.hresult());
  // A caller must see a failure whatever an outside component reported.
  if (SUCCEEDED(result)) result = E_FAIL;
  ComPtr<ICreateErrorInfo> creator;
  if (FAILED(CreateErrorInfo(creator.out()))) return result;
  const std::wstring source = WideString(error.source());
  const std::wstring description = WideString(error.description());
  creator->SetGUID(interface_id);
  creator->SetSource(const_cast<LPOLESTR>(source.c_str()));
  creator->SetDescription(const_cast<LPOLESTR>(description.c_str()));
  creator->SetHelpFile(nullptr);
  creator->SetHelpContext(0);
  ComPtr<IErrorInfo> info;
  if (SUCCEEDED(creator->QueryInterface(IID_IErrorInfo, info.out_void()))) {
    SetErrorInfo(0, info.get());
  }
  return result;
}

HRESULT ReportCurrentError(const GUID& interface_id) {
  return ReportError(CurrentError(), interface_id);
}

void FillExceptionInfo(const AutomationError& error, EXCEPINFO& info) {
  info = EXCEPINFO{};
  HRESULT result = static_cast<HRESULT>(error.hresult());
  if (SUCCEEDED(result)) result = E_FAIL;
  info.scode = result;
  // Without memory for the texts the number alone still reaches the host.
  info.bstrSource = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(error.source().data()),
                                      static_cast<UINT>(error.source().size()));
  info.bstrDescription =
      SysAllocStringLen(reinterpret_cast<const OLECHAR*>(error.description().data()),
                        static_cast<UINT>(error.description().size()));
}

void MoveErrorInfo(HRESULT result, EXCEPINFO& info) {
  info = EXCEPINFO{};
  info.scode = result;
  ComPtr<IErrorInfo> error;
  if (GetErrorInfo(0, error.out()) != S_OK || !error) return;
  error->GetSource(&info.bstrSource);
  error->GetDescription(&info.bstrDescription);
}

AutomationError ErrorFromDispatch(HRESULT result, EXCEPINFO* info, TextView member) {
  // Some callees fill EXCEPINFO but return their error's own HRESULT rather
  // than DISP_E_EXCEPTION (script engines among them); what they filled in
  // counts all the same.
  const bool described =
      info != nullptr && (result == DISP_E_EXCEPTION || info->pfnDeferredFillIn != nullptr ||
                          info->bstrSource != nullptr || info->bstrDescription != nullptr);
  if (described) {
    if (info->pfnDeferredFillIn != nullptr) info->pfnDeferredFillIn(info);
    const Text source = FromBstr(info->bstrSource);
    const Text description = FromBstr(info->bstrDescription);
    // A callee reports either an HRESULT or a bare error number.
    HRESULT code = info->scode;
    if (code == 0 && info->wCode != 0) {
      code = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, info->wCode);
    }
    if (code == 0 && result != DISP_E_EXCEPTION) code = result;
    SysFreeString(info->bstrSource);
    SysFreeString(info->bstrDescription);
    SysFreeString(info->bstrHelpFile);
    *info = EXCEPINFO{};
    if (code == 0) code = E_FAIL;
    AutomationError numbered = ErrorFromDispatch(code, nullptr, member);
    return AutomationError(numbered.number(), source.empty() ? numbered.source() : source,
                           description.empty() ? numbered.description() : description,
                           static_cast<uint32_t>(code));
  }
  switch (result) {
    case DISP_E_MEMBERNOTFOUND:
    case DISP_E_UNKNOWNNAME:
      // Error 438 reaches callers as every automation error does,
      // 0x800A01B6, not as the dispatch code it was found by.
      return automation::MemberNotFound(member);
    case DISP_E_BADPARAMCOUNT:
      return WithResult(automation::WrongArgumentCount(member), result);
    case DISP_E_TYPEMISMATCH:
      return WithResult(automation::TypeMismatch(), result);
    case DISP_E_OVERFLOW:
      return WithResult(automation::Overflow(), result);
    case DISP_E_PARAMNOTOPTIONAL:
      return AutomationError(449, automation::kPlatformSource, u"Argument not optional",
                             static_cast<uint32_t>(result));
    case DISP_E_NONAMEDARGS:
      return AutomationError(446, automation::kPlatformSource,
                             u"Object doesn't support named arguments",
                             static_cast<uint32_t>(result));
    case DISP_E_BADINDEX:
      return AutomationError(9, automation::kPlatformSource, u"Subscript out of range",
                             static_cast<uint32_t>(result));
    case E_OUTOFMEMORY:
      return AutomationError(7, automation::kPlatformSource, u"Out of memory",
                             static_cast<uint32_t>(result));
    case E_INVALIDARG:
      return WithResult(automation::InvalidProcedureCall(), result);
    default:
      break;
  }
  // An error raised by number keeps that number; any other HRESULT is its
  // own number, as automation hosts show it.
  const int32_t number = HRESULT_FACILITY(result) == FACILITY_CONTROL
                             ? static_cast<int32_t>(HRESULT_CODE(result))
                             : static_cast<int32_t>(result);
  Text description = SystemDescription(result);
  if (description.empty()) description = u"Automation error";
  return AutomationError(number, automation::kPlatformSource, std::move(description),
                         static_cast<uint32_t>(result));
}

AutomationError ConversionError(HRESULT result) {
  if (result == DISP_E_OVERFLOW) return automation::Overflow();
  if (result == E_OUTOFMEMORY) throw std::bad_alloc();
  return automation::TypeMismatch();
}

}  // namespace qnagent::com
