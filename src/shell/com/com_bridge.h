#ifndef QNAGENT_SHELL_COM_COM_BRIDGE_H_
#define QNAGENT_SHELL_COM_COM_BRIDGE_H_

#include <oaidl.h>
#include <windows.h>

#include "qnagent/object.h"
#include "qnagent/text.h"
#include "qnagent/variant.h"
#include "shell/com/com_ptr.h"

namespace qnagent::com {

// Adapters between the component's own value types and COM's VARIANT, BSTR
// and IDispatch, in both directions. Conversions raise AutomationError: 13
// (type mismatch) or 6 (overflow), as the automation conversions do.

// Whether `value` is a by-reference VARIANT that points to another
// by-reference VARIANT (or to nothing). OLE Automation follows one level of
// reference only; deeper ones (a variant pointing at itself among them) are
// a type mismatch, DISP_E_TYPEMISMATCH for an IDispatch::Invoke caller.
bool NestedReference(const VARIANT& value);

// Whether an argument in `parameters` is a nested reference; the index in
// rgvarg of the first one then goes to `bad_argument` (when not null), as
// IDispatch::Invoke reports DISP_E_TYPEMISMATCH.
bool HasNestedReference(const DISPPARAMS& parameters, UINT* bad_argument);

// The VARIANT a by-reference VARIANT points to (one level), or `value`
// itself. A nested reference is error 13.
const VARIANT& Dereferenced(const VARIANT& value);

// Whether `value` stands for an omitted optional argument.
bool IsMissing(const VARIANT& value);

// The text an argument converts to (VariantChangeType to VT_BSTR, booleans
// as "True"/"False").
Text VariantToText(const VARIANT& value);

// The IDispatch an argument holds (an IUnknown that offers one counts), or
// null for Nothing and Empty. Anything else is error 13.
ComPtr<IDispatch> VariantToDispatch(const VARIANT& value);

// The object an argument holds: an IDispatch (or an IUnknown that offers
// one), or no object for Nothing and Empty. Anything else is error 13.
ObjectRef VariantToObject(const VARIANT& value);

// `value` as the component's variant; numbers and texts of other automation
// types convert to the nearest kind it holds. Null is error 94; arrays and
// error values are error 13.
Variant FromVariant(const VARIANT& value);

// Stores `value` in the empty VARIANT `out`.
void ToVariant(const Variant& value, VARIANT& out);

// Writes `value` back through a by-reference argument, converted to the
// type the reference points to; an argument passed by value is left alone.
void WriteBack(VARIANTARG& argument, const Variant& value);

// The host's object as a late-bound object of the component: members are
// called by name through GetIDsOfNames and IDispatch::Invoke, the empty name
// being the default member. Failures come back as ErrorFromDispatch makes
// them. Null gives null.
ObjectRef WrapDispatch(IDispatch* dispatch);

// The component's object as an IDispatch for a host, with a reference the
// caller owns: the default member (DISPID_VALUE) and every named member
// reach Object::Invoke. An object that came from a host gives back the
// host's own IDispatch. Null gives null.
IDispatch* DispatchFor(const ObjectRef& object);

}  // namespace qnagent::com

#endif  // QNAGENT_SHELL_COM_COM_BRIDGE_H_
