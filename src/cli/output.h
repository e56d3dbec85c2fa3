#ifndef QNAGENT_CLI_OUTPUT_H_
#define QNAGENT_CLI_OUTPUT_H_

#include <string>
#include <utility>
#include <vector>

#include "qnagent/automation_error.h"
#include "qnagent/variant.h"

namespace qnagent::cli {

// Name and value pairs in the order they are shown, UTF-8.
using FieldList = std::vector<std::pair<std::string, std::string>>;

// One "NAME=VALUE" line per field.
std::string FormatFieldsAsText(const FieldList& fields);
// One JSON object with the fields as keys in their order, and a newline.
std::string FormatFieldsAsJson(const FieldList& fields);

// `text` on one line: every CR, LF and other control character becomes a
// blank, and each non-empty text of `secrets` becomes "********".
std::string OneLine(std::string text, const std::vector<std::string>& secrets);

// "qnagent: error N (SOURCE): DESCRIPTION" and a newline, on one line and
// without any of `secrets`.
std::string ErrorLine(const AutomationError& error, const std::vector<std::string>& secrets);

// A setting as "config get" prints it: texts as they are, booleans as
// True/False, numbers in decimal.
std::string SettingText(const Variant& value);

}  // namespace qnagent::cli

#endif  // QNAGENT_CLI_OUTPUT_H_
