#ifndef QNAGENT_CLI_STATUS_LINE_H_
#define QNAGENT_CLI_STATUS_LINE_H_

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace qnagent::cli {

// One line on the terminal that says what the program waits for, rewritten
// in place and blanked out when done, so that nothing of it stays among the
// output. A disabled line writes nothing.
class StatusLine final {
 public:
  StatusLine(std::ostream& err, bool enabled) : err_(err), enabled_(enabled) {}
  ~StatusLine() { Clear(); }
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  // Shows `text` (UTF-8, put on one line and cut to fit 79 columns) in
  // place of what the line showed.
  void Show(const std::string& text);
  // Shows the latest `text` given to Show followed by `step`.
  void ShowStep(std::string_view step);
  // Blanks the line out and leaves the cursor at its start.
  void Clear();

 private:
  std::ostream& err_;
  bool enabled_;
  std::string base_;
  // The columns the line shows now.
  size_t shown_ = 0;
};

// The host (and port) of `url` as people name it: "sso.example.com" for
// "https://user@sso.example.com/path".
std::string HostOf(std::string_view url);

}  // namespace qnagent::cli

#endif  // QNAGENT_CLI_STATUS_LINE_H_
