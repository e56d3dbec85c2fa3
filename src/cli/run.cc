#include "cli/run.h"

#include <cmath>

#include "cli/ca_trust.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/error_report.h"
#include "cli/output.h"
#include "cli/password_source.h"
#include "cli/settings_folder.h"
#include "cli/usage_error.h"
#include "qnagent/automation_error.h"
#include "qnagent/http_options.h"
#include "qnagent/web_request.h"

namespace qnagent::cli {
namespace {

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
    case Command::kConfigPath:
      return RunConfigPath(session);
    case Command::kStatus:
      return RunStatus(line.status, session);
    case Command::kLogout:
      return RunLogout(line.logout, session);
  }
}

bool UsesSettings(Command command) {
  return command != Command::kPost && command != Command::kAddUrl;
}

std::chrono::milliseconds Milliseconds(double seconds) {
  return std::chrono::milliseconds(static_cast<int64_t>(std::ceil(std::min(seconds, 1e9) * 1000)));
}

// Bounds and trace apply to the posts this thread makes from now on.
void SetUpPosts(const CommandLine& line, Session& session) {
  HttpLimits limits = GetHttpLimits();
  if (line.connect_timeout) limits.connect_timeout = Milliseconds(*line.connect_timeout);
  if (line.max_time) limits.total_timeout = Milliseconds(*line.max_time);
  SetHttpLimits(limits);
  if (line.verbose) {
    SetHttpTrace([&session](std::string_view trace_line) {
      session.err << "qnagent: " << OneLine(std::string(trace_line)) << '\n' << std::flush;
    });
  }
}

int Report(const ErrorReport& report, bool json, bool points_to_help, Session& session) {
  session.out << std::flush;
  session.err << FormatError(report, json, points_to_help) << std::flush;
  return ExitStatus(report.kind);
}

int ReportUsage(const UsageError& error, bool json, Session& session) {
  return Report({ErrorKind::kUsage, 0, "qnagent", error.what()}, json, error.point_to_help(),
                session);
}

// The secrets a run has seen are wiped when it ends, however it ends.
class SecretsWiped final {
 public:
  explicit SecretsWiped(Session& session) : session_(session) {}
  ~SecretsWiped() {
    for (std::string& secret : session_.secrets) WipeSecret(secret);
  }
  SecretsWiped(const SecretsWiped&) = delete;
  SecretsWiped& operator=(const SecretsWiped&) = delete;

 private:
  Session& session_;
};

}  // namespace

int Run(int argc, const char* const* argv, Session& session) {
  const SecretsWiped wiped(session);
  bool json = WantsJsonErrors(argc, argv);
  ParsedCommandLine parsed;
  try {
    parsed = ParseCommandLine(argc, argv);
  } catch (const UsageError& error) {
    return ReportUsage(error, json, session);
  }
  switch (parsed.action) {
    case ParsedCommandLine::Action::kShowHelp:
      session.out << *HelpText(parsed.help_topic) << std::flush;
      return 0;
    case ParsedCommandLine::Action::kShowVersion:
      session.out << VersionText() << '\n' << std::flush;
      return 0;
    case ParsedCommandLine::Action::kRun:
      break;
  }

  const CommandLine& line = parsed.command_line;
  json = line.json_errors;
  try {
    // All of this must be in place before the component starts or posts.
    if (UsesSettings(line.command)) {
      session.settings_folder = ChooseSettingsFolder(line.config_dir);
      UseSettingsFolder(FromUtf8(session.settings_folder->path));
    }
    if (line.cacert) TrustCaFile(*line.cacert);
    SetUpPosts(line, session);
    // Starts the component on this thread before a command reads settings.
    const WebRequest start_up;
    Dispatch(line, session);
  } catch (const UsageError& error) {
    return ReportUsage(error, json, session);
  } catch (const AutomationError& error) {
    const ErrorKind kind = KindOf(error, line.command);
    std::string description = ToUtf8(error.description());
    if (kind == ErrorKind::kAccount && !session.account_refusal_hint.empty()) {
      description += "; " + session.account_refusal_hint;
    }
    return Report({kind, error.number(), ToUtf8(error.source()), description}, json, true, session);
  } catch (const ProgramError& error) {
    return Report({error.kind(), 0, "qnagent", error.what()}, json, true, session);
  } catch (const std::exception& error) {
    return Report({ErrorKind::kSettings, 0, "qnagent", error.what()}, json, true, session);
  }
  session.out << std::flush;
  if (!session.out) {
    return Report({ErrorKind::kSettings, 0, "qnagent", "cannot write the output"}, json, true,
                  session);
  }
  return 0;
}

}  // namespace qnagent::cli
