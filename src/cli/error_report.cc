#include "cli/error_report.h"

#include <nlohmann/json.hpp>

#include "cli/control_characters.h"
#include "qnagent/web_request.h"

namespace qnagent::cli {
namespace {

// These words appear in the JSON output, so scripts may depend on their spelling.
const char* KindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kAccount:
      return "account";
    case ErrorKind::kUsage:
      return "usage";
    case ErrorKind::kNetwork:
      return "network";
    case ErrorKind::kSettings:
      return "settings";
  }
  return "";
}

}  // namespace

int ExitStatus(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kAccount:
      return 1;
    case ErrorKind::kUsage:
      return 2;
    case ErrorKind::kNetwork:
      return 3;
    case ErrorKind::kSettings:
      return 4;
  }
  return 1;
}

ErrorKind KindOf(const AutomationError& error, Command command) {
  switch (CauseOf(error)) {
    case ErrorCause::kAccountRefused:
      return ErrorKind::kAccount;
    case ErrorCause::kServer:
      return ErrorKind::kNetwork;
    case ErrorCause::kSettings:
      return ErrorKind::kSettings;
    case ErrorCause::kOther:
      break;
  }
  // The component's own conversion and argument errors: while logging in,
  // a final page without a field looked for; in config set, a typed value
  // that does not convert; otherwise a stored value that does not.
  switch (command) {
    case Command::kLogin:
    case Command::kExec:
    case Command::kPost:
    case Command::kAddUrl:
      return ErrorKind::kNetwork;
    case Command::kConfigSet:
      return ErrorKind::kUsage;
    case Command::kConfigList:
    case Command::kConfigGet:
    case Command::kConfigPath:
    case Command::kStatus:
    case Command::kLogout:
      return ErrorKind::kSettings;
  }
  return ErrorKind::kSettings;
}

std::string FormatError(const ErrorReport& report, bool json, bool points_to_help) {
  const std::string source = OneLine(report.source);
  const std::string description = OneLine(report.description);
  if (json) {
    nlohmann::ordered_json error = {{"number", report.number},
                                    {"source", source},
                                    {"description", description},
                                    {"kind", KindName(report.kind)}};
    if (!report.hints.empty()) {
      nlohmann::ordered_json hints = nlohmann::ordered_json::array();
      for (const std::string& hint : report.hints) hints.push_back(OneLine(hint));
      error["hints"] = hints;
    }
    return nlohmann::ordered_json{{"error", error}}.dump(
               -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
           "\n";
  }
  std::string text = report.number == 0 ? "qnagent: " + description + "\n"
                                        : "qnagent: error " + std::to_string(report.number) + " (" +
                                              source + "): " + description + "\n";
  for (const std::string& hint : report.hints) text += "qnagent: hint: " + OneLine(hint) + "\n";
  if (report.kind == ErrorKind::kUsage && points_to_help) text += "Try 'qnagent --help'.\n";
  return text;
}

}  // namespace qnagent::cli
