// The password prompt on a Windows console: echo off through
// SetConsoleMode, put back however the program ends.
#include <windows.h>

#include <atomic>
#include <iostream>

#include "cli/console_windows.h"
#include "cli/password_source.h"

namespace qnagent::cli {
namespace {

// The console mode to put back if the program is interrupted while echo is
// off; kNoMode when echo is on.
constexpr DWORD kNoMode = 0xFFFFFFFF;
std::atomic<DWORD> saved_mode{kNoMode};

HANDLE Input() { return GetStdHandle(STD_INPUT_HANDLE); }

BOOL WINAPI OnInterrupt(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT: {
      const DWORD mode = saved_mode.exchange(kNoMode);
      if (mode != kNoMode) SetConsoleMode(Input(), mode);
      ExitProcess(130);
    }
    default:
      return FALSE;
  }
}

// Switches echo off for its lifetime.
class EchoOff final {
 public:
  EchoOff() {
    DWORD mode = 0;
    if (!GetConsoleMode(Input(), &mode)) return;
    saved_mode = mode;
    // Line input stays on (echo needs it off only), and Ctrl-C still
    // reaches the interrupt handler.
    active_ = SetConsoleMode(Input(), (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) |
                                          ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) != 0;
  }
  ~EchoOff() {
    const DWORD mode = saved_mode.exchange(kNoMode);
    if (active_ && mode != kNoMode) SetConsoleMode(Input(), mode);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  bool active_ = false;
};

}  // namespace

void EndWith130OnInterrupt() { SetConsoleCtrlHandler(OnInterrupt, TRUE); }

bool StandardInputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(Input(), &mode) != 0;
}

std::optional<std::string> PromptWithoutEcho(const std::string& prompt, std::istream& in) {
  std::optional<std::string> line;
  {
    EchoOff echo_off;
    std::cerr << prompt << std::flush;
    line = ReadFirstLine(in);
  }
  // The console echoes nothing while echo is off, not even the line end.
  std::cerr << '\n' << std::flush;
  return line;
}

}  // namespace qnagent::cli
