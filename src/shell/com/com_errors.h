#ifndef QNAGENT_SHELL_COM_COM_ERRORS_H_
#define QNAGENT_SHELL_COM_COM_ERRORS_H_

#include <oaidl.h>
#include <windows.h>

#include "qnagent/automation_error.h"
#include "qnagent/text.h"

namespace qnagent::com {

// The automation error the exception being handled stands for; call it only
// inside a catch block. AutomationError passes as it is; running out of
// memory is error 7 (E_OUTOFMEMORY); anything else is error 51, "Internal
// error" (E_UNEXPECTED), naming what went wrong.
AutomationError CurrentError();

// Makes `error` the calling thread's error information (IErrorInfo, naming
// `interface_id`) and returns the failing HRESULT that goes with it.
HRESULT ReportError(const AutomationError& error, const GUID& interface_id);

// The same for the exception being handled; call it only inside a catch
// block.
HRESULT ReportCurrentError(const GUID& interface_id);

// Fills the EXCEPINFO an IDispatch::Invoke caller passed in.
void FillExceptionInfo(const AutomationError& error, EXCEPINFO& info);

// Moves the calling thread's error information, which a failed method of
// this server left there with ReportError, into the EXCEPINFO of an
// IDispatch::Invoke caller, with `result` as its scode.
void MoveErrorInfo(HRESULT result, EXCEPINFO& info);

// The automation error for a failed IDispatch call on an outside object:
// DISP_E_EXCEPTION carries the callee's own number, source and description
// (and its HRESULT in scode); an unknown member is error 438 as 0x800A01B6;
// any other failure keeps its HRESULT, with the number automation hosts give
// it (13 for a type mismatch, ...). `member` names the member in the standard descriptions.
// Frees the strings in `info`.
AutomationError ErrorFromDispatch(HRESULT result, EXCEPINFO* info, TextView member);

// Error 13 or 6 for a failed automation conversion (VariantChangeType).
AutomationError ConversionError(HRESULT result);

}  // namespace qnagent::com

#endif  // QNAGENT_SHELL_COM_COM_ERRORS_H_
