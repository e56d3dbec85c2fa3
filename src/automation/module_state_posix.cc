// On POSIX systems a thread's state goes with the thread, through the C++
// runtime's thread-exit destructors, which work in shared libraries there.
#include <memory>

#include "automation/module_state.h"
#include "automation/module_state_slot.h"

namespace qnagent::automation {
namespace {

std::unique_ptr<ThreadState>& Slot() {
  thread_local std::unique_ptr<ThreadState> state;
  return state;
}

}  // namespace

ThreadState& CurrentThreadState() {
  std::unique_ptr<ThreadState>& state = Slot();
  if (!state) state = std::make_unique<ThreadState>();
  return *state;
}

void ReleaseThreadState() { Slot().reset(); }

// Other threads free their own state when they end.
void ReleaseAllThreadStates() { ReleaseThreadState(); }

}  // namespace qnagent::automation
