#include "cli/platform_texts.h"

namespace qnagent::cli {

std::string ForThisPlatform(std::string help) { return help; }

ExportShell DefaultExportShell() { return ExportShell::kPosix; }

}  // namespace qnagent::cli
