#include "automation/module_state.h"

namespace qnagent::automation {
namespace {

struct ApartmentState {
  Text app_path;
  bool started = false;
};

ApartmentState& State() {
  thread_local ApartmentState state;
  return state;
}

}  // namespace

const Text& AppPath() { return State().app_path; }
void SetAppPath(Text folder) { State().app_path = std::move(folder); }
bool ModuleStarted() { return State().started; }
void MarkModuleStarted() { State().started = true; }

}  // namespace qnagent::automation
