#include <iostream>

#include "cli/password_source.h"
#include "cli/run.h"
#include "cli/session.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  qnagent::cli::Session session{
      .in = std::cin,
      .out = std::cout,
      .err = std::cerr,
      .input_is_terminal = qnagent::cli::StandardInputIsTerminal,
      .prompt_without_echo = qnagent::cli::PromptWithoutEcho,
      .secrets = {},
  };
  return qnagent::cli::Run(argc, argv, session);
}
