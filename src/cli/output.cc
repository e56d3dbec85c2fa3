#include "cli/output.h"

#include <nlohmann/json.hpp>

namespace qnagent::cli {

std::string FormatFieldsAsText(const FieldList& fields) {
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

std::string OneLine(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 8)) {
      text.replace(at, secret.size(), "********");
    }
  }
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return text;
}

std::string ErrorLine(const AutomationError& error, const std::vector<std::string>& secrets) {
  return "qnagent: error " + std::to_string(error.number()) + " (" +
         OneLine(ToUtf8(error.source()), secrets) +
         "): " + OneLine(ToUtf8(error.description()), secrets) + "\n";
}

std::string SettingText(const Variant& value) { return ToUtf8(value.ToText()); }

}  // namespace qnagent::cli
