#ifndef QNAGENT_SHELL_COM_COM_WEB_REQUEST_H_
#define QNAGENT_SHELL_COM_COM_WEB_REQUEST_H_

#include <windows.h>

namespace qnagent::com {

// Creates a WebRequest object for a host and asks it for `interface_id`.
// The first object created on a thread starts the component there (records
// AppPath). Returns the failing HRESULT, with error information set, when
// the object cannot be made.
HRESULT CreateWebRequest(REFIID interface_id, void** out);

}  // namespace qnagent::com

#endif  // QNAGENT_SHELL_COM_COM_WEB_REQUEST_H_
