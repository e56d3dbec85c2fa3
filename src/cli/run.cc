#include "cli/run.h"

#include <stdlib.h>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/usage_error.h"
#include "qnagent/automation_error.h"
#include "qnagent/web_request.h"
#include "shell/m_main.h"

namespace qnagent::cli {
namespace {

int ReportUsageError(const UsageError& error, Session& session) {
  session.err << "qnagent: " << OneLine(error.what(), session.secrets) << "\n"
              << UsageText() << std::flush;
  return 2;
}

void Dispatch(const CommandLine& line, Session& session) {
  switch (line.command) {
    case Command::kLogin:
      return RunLogin(line.login, session);
    case Command::kPost:
      return RunPost(line.post, session);
    case Command::kAddUrl:
      return RunAddUrl(line.add_url, session);
    case Command::kConfigList:
      return RunConfigList(session);
    case Command::kConfigGet:
      return RunConfigGet(line.config, session);
    case Command::kConfigSet:
      return RunConfigSet(line.config, session);
  }
}

}  // namespace

int Run(int argc, const char* const* argv, Session& session) {
  ParsedCommandLine parsed;
  try {
    parsed = ParseCommandLine(argc, argv);
  } catch (const UsageError& error) {
    return ReportUsageError(error, session);
  }
  switch (parsed.action) {
    case ParsedCommandLine::Action::kShowHelp:
      session.out << HelpText() << std::flush;
      return 0;
    case ParsedCommandLine::Action::kShowVersion:
      session.out << VersionText() << '\n' << std::flush;
      return 0;
    case ParsedCommandLine::Action::kRun:
      break;
  }

  const CommandLine& line = parsed.command_line;
  // Both must be in place before the component starts or posts anything.
  if (line.config_dir) UseSettingsFolder(FromUtf8(*line.config_dir));
  if (line.cacert) setenv("SSL_CERT_FILE", line.cacert->c_str(), 1);

  try {
    shell::Main();
    Dispatch(line, session);
  } catch (const UsageError& error) {
    return ReportUsageError(error, session);
  } catch (const AutomationError& error) {
    session.out << std::flush;
    session.err << ErrorLine(error, session.secrets) << std::flush;
    return 1;
  } catch (const std::exception& error) {
    session.out << std::flush;
    session.err << "qnagent: " << OneLine(error.what(), session.secrets) << '\n' << std::flush;
    return 1;
  }
  session.out << std::flush;
  if (!session.out) {
    session.err << "qnagent: cannot write the output\n" << std::flush;
    return 1;
  }
  return 0;
}

}  // namespace qnagent::cli
