// The program's entry on Windows: the arguments as UTF-8 whatever the code
// page, the standard streams through the console, Ctrl-C ending with 130.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cwchar>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/console_windows.h"
#include "cli/password_source.h"
#include "cli/private_memory.h"
#include "cli/run.h"
#include "cli/session.h"
#include "qnagent/text.h"

int main() {
  // Before any password can be read, typed or deciphered.
  qnagent::cli::KeepMemoryOutOfCoreDumps();
  qnagent::cli::EndWith130OnInterrupt();

  // main's own arguments are in the ANSI code page, which cannot hold
  // every text a user may type.
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 0; wide != nullptr && i < count; ++i) {
    arguments.push_back(qnagent::ToUtf8(
        qnagent::TextView(reinterpret_cast<const char16_t*>(wide[i]), std::wcslen(wide[i]))));
  }
  LocalFree(wide);
  if (arguments.empty()) arguments.emplace_back("qnagent");
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);

  std::ios::sync_with_stdio(false);
  qnagent::cli::ConsoleOutput output(qnagent::cli::StandardStream::kOutput);
  qnagent::cli::ConsoleOutput errors(qnagent::cli::StandardStream::kError);
  // The prompt and anything else written to the standard streams take the
  // same way as the session's.
  std::streambuf* const old_out = std::cout.rdbuf(&output);
  std::streambuf* const old_err = std::cerr.rdbuf(&errors);
  std::unique_ptr<std::streambuf> input_buffer;
  if (qnagent::cli::StandardInputIsTerminal()) {
    input_buffer = std::make_unique<qnagent::cli::ConsoleInput>();
  } else {
    input_buffer = std::make_unique<qnagent::cli::UnbufferedInput>(0);
  }
  std::istream input(input_buffer.get());
  int status = 0;
  {
    qnagent::cli::Session session{
        .in = input,
        .out = std::cout,
        .err = std::cerr,
        .input_is_terminal = qnagent::cli::StandardInputIsTerminal,
        .output_is_terminal = [&output] { return output.is_console(); },
        .error_is_terminal = [&errors] { return errors.is_console(); },
        .prompt_without_echo =
            [&input](const std::string& prompt) {
              return qnagent::cli::PromptWithoutEcho(prompt, input);
            },
        .secrets = {},
        .settings_folder = {},
        .status = nullptr,
        .exit_status = 0,
        .account_refusal_hint = {},
    };
    status = qnagent::cli::Run(static_cast<int>(arguments.size()), argv.data(), session);
  }
  std::cout.flush();
  std::cerr.flush();
  std::cout.rdbuf(old_out);
  std::cerr.rdbuf(old_err);
  return status;
}
