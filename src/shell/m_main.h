#ifndef QNAGENT_SHELL_M_MAIN_H_
#define QNAGENT_SHELL_M_MAIN_H_

#include "qnagent/text.h"

namespace qnagent::shell {

// Start-up of the component on the calling thread: registers the built-in
// outside components and records AppPath. Runs once per thread; later calls
// do nothing.
void Main();

// The folder a host chose for the settings, or empty for the component's own.
void SetSettingsFolderOverride(const Text& folder);

}  // namespace qnagent::shell

#endif  // QNAGENT_SHELL_M_MAIN_H_
