#ifndef QNAGENT_CLI_SERVER_TEXT_H_
#define QNAGENT_CLI_SERVER_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace qnagent::cli {

// A server's reply as an error line quotes it (UTF-8): an HTML page by its
// title, or when it has none by its first line of text; any other text as
// it is. At most `most` characters, a cut marked with "…", so that a
// megabyte page never becomes a megabyte line.
std::string ShortServerText(std::string_view text, size_t most);

}  // namespace qnagent::cli

#endif  // QNAGENT_CLI_SERVER_TEXT_H_
