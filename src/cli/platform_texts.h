#ifndef QNAGENT_CLI_PLATFORM_TEXTS_H_
#define QNAGENT_CLI_PLATFORM_TEXTS_H_

#include <string>

#include "cli/command_line.h"

namespace qnagent::cli {

// `help`, written for POSIX systems, with the passages that differ on this
// platform (the settings folder, what --cacert trusts, the default shell of
// --export) as they hold here.
std::string ForThisPlatform(std::string help);

// What to do when the server's certificate was refused: the ways to trust
// a private authority here.
std::string TrustHint();

// The shell whose lines login --export writes when --shell is not given.
ExportShell DefaultExportShell();

}  // namespace qnagent::cli

#endif  // QNAGENT_CLI_PLATFORM_TEXTS_H_
