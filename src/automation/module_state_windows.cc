// On Windows a thread's state hangs from a TLS slot. Every state made is
// also listed, so that unloading the DLL frees the states of threads that
// are still running.
#include <windows.h>

#include <algorithm>
#include <new>
#include <vector>

#include "automation/module_state.h"
#include "automation/module_state_slot.h"

namespace qnagent::automation {
namespace {

DWORD Slot() {
  static const DWORD slot = TlsAlloc();
  return slot;
}

SRWLOCK states_lock = SRWLOCK_INIT;
// Made on first use and freed together with the states, so that nothing is
// left to a static destructor whose turn comes after the unload.
std::vector<ThreadState*>* states = nullptr;

void Forget(ThreadState* state) {
  AcquireSRWLockExclusive(&states_lock);
  if (states != nullptr) {
    states->erase(std::remove(states->begin(), states->end(), state), states->end());
  }
  ReleaseSRWLockExclusive(&states_lock);
}

}  // namespace

ThreadState& CurrentThreadState() {
  const DWORD slot = Slot();
  if (slot == TLS_OUT_OF_INDEXES) throw std::bad_alloc();
  if (auto* state = static_cast<ThreadState*>(TlsGetValue(slot))) return *state;
  auto* state = new ThreadState();
  AcquireSRWLockExclusive(&states_lock);
  try {
    if (states == nullptr) states = new std::vector<ThreadState*>();
    states->push_back(state);
  } catch (...) {
    ReleaseSRWLockExclusive(&states_lock);
    delete state;
    throw;
  }
  ReleaseSRWLockExclusive(&states_lock);
  TlsSetValue(slot, state);
  return *state;
}

void ReleaseThreadState() {
  const DWORD slot = Slot();
  if (slot == TLS_OUT_OF_INDEXES) return;
  auto* state = static_cast<ThreadState*>(TlsGetValue(slot));
  if (state == nullptr) return;
  TlsSetValue(slot, nullptr);
  Forget(state);
  delete state;
}

void ReleaseAllThreadStates() {
  AcquireSRWLockExclusive(&states_lock);
  std::vector<ThreadState*>* all = states;
  states = nullptr;
  ReleaseSRWLockExclusive(&states_lock);
  if (all != nullptr) {
    for (ThreadState* state : *all) delete state;
    delete all;
  }
  const DWORD slot = Slot();
  if (slot != TLS_OUT_OF_INDEXES) TlsFree(slot);
}

}  // namespace qnagent::automation
