#ifndef QNAGENT_CLI_RUN_H_
#define QNAGENT_CLI_RUN_H_

#include "cli/session.h"

namespace qnagent::cli {

// Runs the program for `argv` and returns its exit status: 0 on success, 1
// when the component raised an error (one line on the session's error
// stream), 2 on a usage error (a message and the usage). Sets the settings
// folder and the trusted CA file of this process as the options say, so it
// runs once per process.
int Run(int argc, const char* const* argv, Session& session);

}  // namespace qnagent::cli

#endif  // QNAGENT_CLI_RUN_H_
