// The password prompt on a POSIX terminal: echo off through termios, put
// back however the program ends.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>

#include "cli/password_source.h"

namespace qnagent::cli {
namespace {

constexpr int kRestoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The terminal settings to put back if a signal arrives while echo is off.
// Written before the handlers are installed and only read by them.
struct termios saved_terminal;

void RestoreTerminalAndDie(int signal_number) {
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Switches echo off for its lifetime.
class EchoOff final {
 public:
  EchoOff() {
    if (tcgetattr(STDIN_FILENO, &saved_terminal) != 0) return;
    for (size_t i = 0; i < std::size(kRestoringSignals); ++i) {
      struct sigaction action {};
      action.sa_handler = RestoreTerminalAndDie;
      sigemptyset(&action.sa_mask);
      sigaction(kRestoringSignals[i], &action, &previous_[i]);
    }
    struct termios quiet = saved_terminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    installed_ = true;
  }
  ~EchoOff() {
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    if (!installed_) return;
    for (size_t i = 0; i < std::size(kRestoringSignals); ++i) {
      sigaction(kRestoringSignals[i], &previous_[i], nullptr);
    }
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  bool installed_ = false;
  bool active_ = false;
  struct sigaction previous_[std::size(kRestoringSignals)]{};
};

}  // namespace

bool StandardInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

std::optional<std::string> PromptWithoutEcho(const std::string& prompt, std::istream& in) {
  std::optional<std::string> line;
  {
    // Echo goes off before the prompt shows: whatever is typed once the
    // prompt is visible stays hidden, and nothing typed is flushed away.
    EchoOff echo_off;
    std::cerr << prompt << std::flush;
    line = ReadFirstLine(in);
  }
  // ECHONL echoes the newline that ends the line; at the end of input there
  // was none, so the next output would otherwise follow the prompt.
  if (!line) std::cerr << '\n';
  return line;
}

}  // namespace qnagent::cli
