#ifndef QNAGENT_CLI_OUTPUT_H_
#define QNAGENT_CLI_OUTPUT_H_

#include <string>
#include <utility>
#include <vector>

#include "qnagent/variant.h"

namespace qnagent::cli {

// Name and value pairs in the order they are shown, UTF-8.
using FieldList = std::vector<std::pair<std::string, std::string>>;

// One "NAME=VALUE" line per field. Raises a network ProgramError, naming
// the field and suggesting --json, when a value holds a control character:
// a line break would forge a line of its own, an escape drives the terminal.
std::string FormatFieldsAsText(const FieldList& fields);
// One JSON object with the fields as keys in their order, and a newline.
std::string FormatFieldsAsJson(const FieldList& fields);
// One "export QNAGENT_NAME='VALUE'" line per field for a POSIX shell's eval,
// the name in upper case with "_" between its words (ssoToken gives
// QNAGENT_SSO_TOKEN). Refuses control characters as FormatFieldsAsText.
std::string FormatFieldsAsShellExports(const FieldList& fields);

// The same variables for PowerShell ("$env:QNAGENT_SSO_TOKEN = '...'", for
// Invoke-Expression) and for cmd ("set "QNAGENT_SSO_TOKEN=..."", for a
// "for /f" loop). Refuse control characters as FormatFieldsAsText; cmd's
// lines also refuse a value with ", % or !, which no quoting there keeps
// literal.
std::string FormatFieldsAsPowerShell(const FieldList& fields);
// The same variables for fish ("set -gx QNAGENT_SSO_TOKEN '...'", for
// eval), refusing control characters as FormatFieldsAsText.
std::string FormatFieldsAsFish(const FieldList& fields);
std::string FormatFieldsAsCmd(const FieldList& fields);

// The name a field has among environment variables: "QNAGENT_SSO_TOKEN".
std::string ShellVariableName(const std::string& field);

// A setting as "config get" prints it: texts as they are, booleans as
// True/False, numbers in decimal.
std::string SettingText(const Variant& value);

}  // namespace qnagent::cli

#endif  // QNAGENT_CLI_OUTPUT_H_
