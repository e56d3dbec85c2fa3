#include "cli/run.h"

#include <cmath>

#include "cli/ca_trust.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/control_characters.h"
#include "cli/error_report.h"
#include "cli/output.h"
#include "cli/password_source.h"
#include "cli/platform_texts.h"
#include "cli/program_settings.h"
#include "cli/server_text.h"
#include "cli/settings_folder.h"
#include "cli/usage_error.h"
#include "outside/http/http_post_errors.h"
#include "qnagent/automation_error.h"
#include "qnagent/http_options.h"
#include "qnagent/web_request.h"
#include "settings/cls_config.h"

namespace qnagent::cli {
namespace {

void Dispatch(const CommandLine& line, Session& session) {
  switch (line.command) {
    case Command::kLogin:
      return RunLogin(line.login, session);
    case Command::kExec:
      return RunExec(line.exec, session);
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

// Rounds up, so a tiny bound such as 0.0001 s becomes 1 ms and not 0. The cap of 1e9 seconds gives
// 1e12 ms, which keeps the cast within int64_t.
std::chrono::milliseconds Milliseconds(double seconds) {
  return std::chrono::milliseconds(static_cast<int64_t>(std::ceil(std::min(seconds, 1e9) * 1000)));
}

bool LogsIn(Command command) { return command == Command::kLogin || command == Command::kExec; }

// Bounds and trace apply to the posts this thread makes from now on. The
// trace feeds -v, the status line's steps and post --fail's status.
void SetUpPosts(const CommandLine& line, Session& session) {
  HttpLimits limits = GetHttpLimits();
  if (line.connect_timeout) limits.connect_timeout = Milliseconds(*line.connect_timeout);
  if (line.max_time) limits.total_timeout = Milliseconds(*line.max_time);
  SetHttpLimits(limits);
  if (line.verbose) {
    SetHttpTrace([&session](std::string_view trace_line) {
      session.err << "qnagent: " << OneLine(std::string(trace_line)) << '\n' << std::flush;
    });
  } else if (session.status != nullptr || line.post.fail) {
    SetHttpTrace([&session](std::string_view trace_line) {
      // "login step 1 of 2: ..." shows as "step 1 of 2: ...".
      constexpr std::string_view kLogin = "login ";
      if (session.status != nullptr && trace_line.starts_with("login step ")) {
        session.status->ShowStep(trace_line.substr(kLogin.size()));
      }
    });
  }
}

// The CA file config set cacert remembered, used as --cacert is when that
// is not given.
void TrustRememberedCaFile(const CommandLine& line, const Session& session) {
  if (line.cacert || !LogsIn(line.command)) return;
  const std::optional<std::string> ca_file = ProgramSettings(*session.settings_folder).CaFile();
  if (!ca_file) return;
  CheckCaFile(*ca_file, "the remembered cacert (qnagent config set cacert FILE)");
  TrustCaFile(*ca_file);
}

// The longest quote of a server's page in an error line; -v shows more.
constexpr size_t kQuotedCharacters = 200;
constexpr size_t kQuotedCharactersVerbose = 4000;

// A login error quotes the server's reply after its first ":"; the quote is
// shortened to the page's title or first line.
std::string Described(const AutomationError& error, bool verbose) {
  std::string description = ToUtf8(error.description());
  if (error.source() != u"qnLogin.clsSSO.loginIDP") return description;
  const size_t colon = description.find(':');
  if (colon == std::string::npos) return description;
  return description.substr(0, colon + 1) +
         ShortServerText(std::string_view(description).substr(colon + 1),
                         verbose ? kQuotedCharactersVerbose : kQuotedCharacters);
}

// What the user may do about `error`.
std::vector<std::string> Hints(const AutomationError& error, const CommandLine& line,
                               const Session& session, ErrorKind kind) {
  std::vector<std::string> hints;
  if (error.number() == static_cast<int32_t>(outside::HttpFailure::kTlsRejected) &&
      error.source() == outside::kHttpPostSource &&
      ToUtf8(error.description()).find("certificate") != std::string::npos) {
    hints.push_back(TrustHint());
  }
  if (LogsIn(line.command) && kind == ErrorKind::kNetwork && session.settings_folder) {
    try {
      const settings::SettingInfo* sso_url = settings::clsConfig::FindProperty(u"SSOUrl");
      if (!ProgramSettings(*session.settings_folder).Holds(*sso_url)) {
        hints.emplace_back("SSOUrl is not set: qnagent config set SSOUrl https://\xE2\x80\xA6");
      }
    } catch (const AutomationError&) {
      // The settings' own error, if any, is for another run to report.
    }
  }
  return hints;
}

int Report(const ErrorReport& report, bool json, bool points_to_help, Session& session) {
  session.out << std::flush;
  session.err << FormatError(report, json, points_to_help) << std::flush;
  return ExitStatus(report.kind);
}

int ReportUsage(const UsageError& error, bool json, Session& session) {
  return Report({ErrorKind::kUsage, 0, "qnagent", error.what(), {}}, json, error.point_to_help(),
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
  // Only a person watching a terminal reads it; -v writes each step anyway.
  StatusLine status(session.err, LogsIn(line.command) && !line.quiet && !line.verbose &&
                                     session.error_is_terminal && session.error_is_terminal());
  session.status = &status;
  try {
    // All of this must be in place before the component starts or posts.
    if (UsesSettings(line.command)) {
      session.settings_folder = ChooseSettingsFolder(line.config_dir);
      UseSettingsFolder(FromUtf8(session.settings_folder->path));
    }
    if (line.cacert) TrustCaFile(*line.cacert);
    TrustRememberedCaFile(line, session);
    SetUpPosts(line, session);
    // Starts the component on this thread before a command reads settings.
    const WebRequest start_up;
    Dispatch(line, session);
  } catch (const UsageError& error) {
    status.Clear();
    return ReportUsage(error, json, session);
  } catch (const AutomationError& error) {
    status.Clear();
    const ErrorKind kind = KindOf(error, line.command);
    std::string description = Described(error, line.verbose);
    if (kind == ErrorKind::kAccount && !session.account_refusal_hint.empty()) {
      description += "; " + session.account_refusal_hint;
    }
    return Report({kind, error.number(), ToUtf8(error.source()), description,
                   Hints(error, line, session, kind)},
                  json, true, session);
  } catch (const ProgramError& error) {
    status.Clear();
    return Report({error.kind(), 0, "qnagent", error.what(), {}}, json, true, session);
  } catch (const std::exception& error) {
    status.Clear();
    return Report({ErrorKind::kSettings, 0, "qnagent", error.what(), {}}, json, true, session);
  }
  session.out << std::flush;
  if (!session.out) {
    return Report({ErrorKind::kSettings, 0, "qnagent", "cannot write the output", {}}, json, true,
                  session);
  }
  return session.exit_status;
}

}  // namespace qnagent::cli
