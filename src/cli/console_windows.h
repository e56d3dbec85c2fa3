#ifndef QNAGENT_CLI_CONSOLE_WINDOWS_H_
#define QNAGENT_CLI_CONSOLE_WINDOWS_H_

#include <streambuf>
#include <string>

namespace qnagent::cli {

enum class StandardStream { kOutput, kError };

// Standard output or error for the program's UTF-8 text: to a console it
// is written as UTF-16 (WriteConsoleW), so that any text shows right
// whatever the console's code page; to a file or pipe as the UTF-8 bytes
// themselves. A failed write sets the stream's badbit.
class ConsoleOutput final : public std::streambuf {
 public:
  explicit ConsoleOutput(StandardStream stream);
  ~ConsoleOutput() override;
  ConsoleOutput(const ConsoleOutput&) = delete;
  ConsoleOutput& operator=(const ConsoleOutput&) = delete;

  // Whether the stream is a console, not a file or pipe.
  bool is_console() const { return console_; }

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  bool Flush();

  void* handle_;
  bool console_;
  std::string pending_;
};

// Standard input when it is a console: the characters typed, as UTF-8,
// read one at a time (ReadConsoleW), so that no buffer of the program holds
// more than was asked for. The console's own line editing still applies.
class ConsoleInput final : public std::streambuf {
 public:
  ConsoleInput();
  ~ConsoleInput() override;
  ConsoleInput(const ConsoleInput&) = delete;
  ConsoleInput& operator=(const ConsoleInput&) = delete;

 protected:
  int_type underflow() override;

 private:
  void* handle_;
  char bytes_[4] = {};
};

// From now on Ctrl-C, Ctrl-Break and closing the console end the program
// with status 130, as an interrupt does on POSIX systems, with the
// console's echo put back first if a password prompt had switched it off.
void EndWith130OnInterrupt();

}  // namespace qnagent::cli

#endif  // QNAGENT_CLI_CONSOLE_WINDOWS_H_
