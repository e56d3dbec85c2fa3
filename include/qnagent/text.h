#ifndef QNAGENT_TEXT_H_
#define QNAGENT_TEXT_H_

#include <string>
#include <string_view>

namespace qnagent {

// An automation string: counted UTF-16 code units. An absent text and an empty
// text are the same thing, so there is no null state.
using Text = std::u16string;
using TextView = std::u16string_view;

// Converts to UTF-8; unpaired surrogates become U+FFFD.
std::string ToUtf8(TextView text);

// Converts from UTF-8; bytes that do not form UTF-8 become U+FFFD.
Text FromUtf8(std::string_view utf8);

}  // namespace qnagent

#endif  // QNAGENT_TEXT_H_
