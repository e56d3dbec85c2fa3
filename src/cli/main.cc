#include <unistd.h>

#include <iostream>

#include "cli/password_source.h"
#include "cli/private_memory.h"
#include "cli/run.h"
#include "cli/session.h"

int main(int argc, char** argv) {
  // Before any password can be read, typed or deciphered.
  qnagent::cli::KeepMemoryOutOfCoreDumps();
  std::ios::sync_with_stdio(false);
  qnagent::cli::UnbufferedInput input_buffer(STDIN_FILENO);
  std::istream input(&input_buffer);
  qnagent::cli::Session session{
      .in = input,
      .out = std::cout,
      .err = std::cerr,
      .input_is_terminal = qnagent::cli::StandardInputIsTerminal,
      .output_is_terminal = [] { return isatty(STDOUT_FILENO) == 1; },
      .error_is_terminal = [] { return isatty(STDERR_FILENO) == 1; },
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
  return qnagent::cli::Run(argc, argv, session);
}
