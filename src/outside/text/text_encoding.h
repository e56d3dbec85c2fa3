#ifndef QNAGENT_OUTSIDE_TEXT_TEXT_ENCODING_H_
#define QNAGENT_OUTSIDE_TEXT_TEXT_ENCODING_H_

#include <string>
#include <string_view>

#include "qnagent/text.h"

namespace qnagent::outside {

// Whether `bytes` are well-formed UTF-8: no stray or missing continuation
// bytes, overlong forms, surrogates or values beyond U+10FFFF.
bool IsUtf8(std::string_view bytes);

// Whether `text` holds a UTF-16 surrogate that is not part of a pair: the one
// thing UTF-8 cannot hold.
bool HasUnpairedSurrogate(TextView text);

// The position of the first unpaired surrogate in `text` at or after `from`
// (which must not be the low half of a pair), or Text::npos.
size_t FindUnpairedSurrogate(TextView text, size_t from = 0);

// The local 8-bit code page: the encoding that this platform's other programs
// assume for a text file without a byte order mark. On Windows it is the ANSI
// code page, in which the profile API reads and writes such files; elsewhere
// it is UTF-8. Each platform's file implements the three calls below.

// Whether the local code page is UTF-8, which can hold every text.
bool LocalCodePageIsUtf8();

// Decodes `bytes` from the local code page into `text`, what is not valid
// there as replacement characters. Returns whether all of it was valid and
// encodes back to the same bytes (so that the file can be rewritten).
bool DecodeLocalCodePage(std::string_view bytes, Text& text);

// Encodes `text` into the local code page. Returns false when a character
// has no exact form there (the code page's look-alike substitutes are not
// used).
bool EncodeLocalCodePage(TextView text, std::string& bytes);

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_TEXT_TEXT_ENCODING_H_
