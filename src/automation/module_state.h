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

}  // namespace qnagent::automation

#endif  // QNAGENT_AUTOMATION_MODULE_STATE_H_
