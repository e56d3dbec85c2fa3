#include "cli/child_process.h"
#include "cli/commands.h"
#include "cli/control_characters.h"
#include "cli/output.h"
#include "cli/password_source.h"

namespace qnagent::cli {

void RunExec(const ExecArgs& args, Session& session) {
  std::vector<std::pair<std::string, std::string>> variables;
  const FieldList fields = LogIn(args.login, session, [](const FieldList&) {});
  for (const auto& [name, value] : fields) variables.emplace_back(ShellVariableName(name), value);
  // What the program wrote so far comes before what the command writes.
  session.out << std::flush;
  session.err << std::flush;
  const ChildOutcome outcome = RunChildProcess(args.command, variables);
  for (auto& [name, value] : variables) WipeSecret(value);
  if (!outcome.failure.empty())
    session.err << "qnagent: exec: " << OneLine(outcome.failure) << '\n';
  session.exit_status = outcome.status;
}

}  // namespace qnagent::cli
