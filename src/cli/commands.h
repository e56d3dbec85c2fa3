#ifndef QNAGENT_CLI_COMMANDS_H_
#define QNAGENT_CLI_COMMANDS_H_

#include <functional>

#include "cli/command_line.h"
#include "cli/output.h"
#include "cli/session.h"

namespace qnagent::cli {

// Each command writes its result to the session's output. Errors of the
// component leave as AutomationError, mistakes of the caller as UsageError;
// any password a command reads is added to the session's secrets first.
// The component must have started on this thread (a WebRequest made).

void RunLogin(const LoginArgs& args, Session& session);
// Logs in as RunLogin does and returns the five fields instead of printing
// them; `prepare` gets them first, before the login is remembered, and may
// refuse them by raising.
FieldList LogIn(const LoginArgs& args, Session& session,
                const std::function<void(const FieldList&)>& prepare);
void RunExec(const ExecArgs& args, Session& session);
void RunPost(const PostArgs& args, Session& session);
void RunAddUrl(const AddUrlArgs& args, Session& session);
void RunConfigList(Session& session);
void RunConfigGet(const ConfigArgs& args, Session& session);
void RunConfigSet(const ConfigArgs& args, Session& session);
void RunConfigPath(Session& session);
void RunStatus(const StatusArgs& args, Session& session);
void RunLogout(const LogoutArgs& args, Session& session);

}  // namespace qnagent::cli

#endif  // QNAGENT_CLI_COMMANDS_H_
