#ifndef QNAGENT_AUTOMATION_MODULE_STATE_SLOT_H_
#define QNAGENT_AUTOMATION_MODULE_STATE_SLOT_H_

#include "qnagent/text.h"

namespace qnagent::automation {

// What module_state.h keeps per thread.
struct ThreadState {
  Text app_path;
  bool started = false;
};

// The calling thread's state, made on first use. Each platform keeps it in
// its own per-thread slot (module_state_posix.cc, module_state_windows.cc),
// which also defines ReleaseThreadState and ReleaseAllThreadStates.
ThreadState& CurrentThreadState();

}  // namespace qnagent::automation

#endif  // QNAGENT_AUTOMATION_MODULE_STATE_SLOT_H_
