#include "cli/output.h"

#include <nlohmann/json.hpp>

#include "cli/control_characters.h"
#include "cli/error_report.h"

namespace qnagent::cli {
namespace {

void RefuseControlCharacters(const FieldList& fields) {
  for (const auto& [name, value] : fields) {
    if (HoldsControlCharacter(value)) {
      throw ProgramError(ErrorKind::kNetwork,
                         "the server's " + name +
                             " holds a control character, which this output cannot carry "
                             "safely; use --json to receive it escaped");
    }
  }
}

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }

}  // namespace

std::string FormatFieldsAsText(const FieldList& fields) {
  RefuseControlCharacters(fields);
  std::string text;
  for (const auto& [name, value] : fields) text += name + "=" + value + "\n";
  return text;
}

std::string FormatFieldsAsJson(const FieldList& fields) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [name, value] : fields) object[name] = value;
  // Invalid UTF-8 cannot reach here (values come from ToUtf8), but a stray
  // byte must not abort the program after a successful login.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string ShellVariableName(const std::string& field) {
  std::string name = "QNAGENT_";
  for (size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    // A word starts at a capital after a small letter ("ssoToken") or at
    // the last capital of a run followed by a small letter ("SAMLResponse").
    const bool starts_word =
        i > 0 && IsUpper(c) &&
        (IsLower(field[i - 1]) || (i + 1 < field.size() && IsLower(field[i + 1])));
    if (starts_word) name += '_';
    name += IsLower(c) ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return name;
}

std::string FormatFieldsAsShellExports(const FieldList& fields) {
  RefuseControlCharacters(fields);
  std::string text;
  for (const auto& [name, value] : fields) {
    // Inside single quotes nothing is special but the quote itself, which
    // ends the quoting, is written escaped and starts it again.
    std::string quoted = "'";
    for (char c : value) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += '\'';
    text += "export " + ShellVariableName(name) + "=" + quoted + "\n";
  }
  return text;
}

std::string FormatFieldsAsPowerShell(const FieldList& fields) {
  RefuseControlCharacters(fields);
  std::string text;
  for (const auto& [name, value] : fields) {
    // In a verbatim string only a single quote is special, and PowerShell
    // takes the typographic ones (U+2018 to U+201B) for it too: each is
    // doubled.
    std::string quoted = "'";
    for (size_t i = 0; i < value.size(); ++i) {
      const bool typographic = value.compare(i, 2, "\xE2\x80") == 0 && i + 2 < value.size() &&
                               static_cast<unsigned char>(value[i + 2]) >= 0x98 &&
                               static_cast<unsigned char>(value[i + 2]) <= 0x9B;
      if (value[i] == '\'') {
        quoted += "''";
      } else if (typographic) {
        quoted += value.substr(i, 3) + value.substr(i, 3);
        i += 2;
      } else {
        quoted += value[i];
      }
    }
    quoted += '\'';
    text += "$env:" + ShellVariableName(name) + " = " + quoted + "\n";
  }
  return text;
}

std::string FormatFieldsAsFish(const FieldList& fields) {
  RefuseControlCharacters(fields);
  std::string text;
  for (const auto& [name, value] : fields) {
    // Inside fish's single quotes a backslash escapes only a quote or a
    // backslash; both are written escaped.
    std::string quoted = "'";
    for (char c : value) {
      if (c == '\\' || c == '\'') quoted += '\\';
      quoted += c;
    }
    quoted += '\'';
    text += "set -gx " + ShellVariableName(name) + " " + quoted + "\n";
  }
  return text;
}

std::string FormatFieldsAsCmd(const FieldList& fields) {
  RefuseControlCharacters(fields);
  std::string text;
  for (const auto& [name, value] : fields) {
    // Inside "set "NAME=VALUE"" cmd still expands %...% and, with delayed
    // expansion on, !...!, and a quote ends the quoting.
    if (value.find_first_of("\"%!") != std::string::npos) {
      throw ProgramError(ErrorKind::kNetwork,
                         "the server's " + name +
                             " holds a \", % or !, which cmd cannot take literally; use --json "
                             "to receive it as it is");
    }
    text += "set \"" + ShellVariableName(name) + "=" + value + "\"\n";
  }
  return text;
}

std::string SettingText(const Variant& value) { return ToUtf8(value.ToText()); }

}  // namespace qnagent::cli
