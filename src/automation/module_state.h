#ifndef QNAGENT_AUTOMATION_MODULE_STATE_H_
#define QNAGENT_AUTOMATION_MODULE_STATE_H_

#include "qnagent/text.h"

namespace qnagent::automation {

// The folder that holds the component (or the folder a host chose for its
// settings), with no trailing separator unless it is a root. One copy per
// thread, as each apartment has its own; empty until start-up sets it.
const Text& AppPath();
void SetAppPath(Text folder);

// Whether start-up has run on the calling thread.
bool ModuleStarted();
void MarkModuleStarted();

// The state above lives in a per-thread slot that holds a pointer, not in a
// C++ thread_local object with a destructor: a MinGW DLL whose thread-exit
// destructors run under Wine hangs the ending thread. The DLL frees it:

// Frees the calling thread's state (when a thread ends: DLL_THREAD_DETACH).
void ReleaseThreadState();
// Frees the state of every thread (when the DLL is unloaded).
void ReleaseAllThreadStates();

}  // namespace qnagent::automation

#endif  // QNAGENT_AUTOMATION_MODULE_STATE_H_
