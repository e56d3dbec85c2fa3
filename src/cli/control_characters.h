#ifndef QNAGENT_CLI_CONTROL_CHARACTERS_H_
#define QNAGENT_CLI_CONTROL_CHARACTERS_H_

#include <string>

namespace qnagent::cli {

// Whether `text` (UTF-8) holds a C0 control, DEL or a C1 control (U+0080 to
// U+009F), which some terminals act on like escape sequences.
bool HoldsControlCharacter(const std::string& text);

// `text` (UTF-8) on one line: every CR, LF and other control character,
// C0, DEL or C1 (U+0080 to U+009F), becomes a blank. It masks nothing: the
// component masks the password in the server's texts it quotes, and
// searching the program's own texts for it would only star their letters.
std::string OneLine(std::string text);

}  // namespace qnagent::cli

#endif  // QNAGENT_CLI_CONTROL_CHARACTERS_H_
