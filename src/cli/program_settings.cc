#include "cli/program_settings.h"

namespace qnagent::cli {
namespace {

constexpr char16_t kSection[] = u"CommandLine";
constexpr char16_t kCaFileKey[] = u"CaCert";
// No value read from the file can hold a line break: this one stands for
// "absent".
constexpr char16_t kAbsent[] = u"\n";

}  // namespace

ProgramSettings::ProgramSettings(const SettingsFolder& folder) : file_(outside::NewSettingsFile()) {
  file_->SetPath(settings::SettingsFilePath(FromUtf8(folder.path)));
}

std::optional<std::string> ProgramSettings::CaFile() {
  const Text value = file_->ReadValue(kSection, kCaFileKey, u"");
  if (value.empty()) return std::nullopt;
  return ToUtf8(value);
}

void ProgramSettings::SetCaFile(const std::string& path) {
  file_->WriteValue(kSection, kCaFileKey, FromUtf8(path));
}

bool ProgramSettings::Holds(const settings::SettingInfo& property) {
  return file_->ReadValue(property.section, property.key, kAbsent) != kAbsent;
}

}  // namespace qnagent::cli
