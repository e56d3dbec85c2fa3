/*
 * Reads and writes the calling thread's own state through CurrentThreadState, which makes it on
 * first use; threads share nothing here.
 */
#include "automation/module_state.h"

#include "automation/module_state_slot.h"

namespace qnagent::automation {

const Text& AppPath() { return CurrentThreadState().app_path; }
void SetAppPath(Text folder) { CurrentThreadState().app_path = std::move(folder); }
bool ModuleStarted() { return CurrentThreadState().started; }
void MarkModuleStarted() { CurrentThreadState().started = true; }

}  // namespace qnagent::automation
