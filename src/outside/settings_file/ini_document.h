#ifndef QNAGENT_OUTSIDE_SETTINGS_FILE_INI_DOCUMENT_H_
#define QNAGENT_OUTSIDE_SETTINGS_FILE_INI_DOCUMENT_H_

#include <optional>
#include <string>
#include <string_view>

#include "qnagent/text.h"

namespace qnagent::outside {

// The text of one INI file, held exactly as it was read so that an edit
// changes only the line it must and Bytes() gives back every other byte
// unchanged: comments, blank lines, unknown keys, order, line endings, the
// encoding and its byte order mark.
//
// The format read:
// - Encodings: UTF-8 with a byte order mark, UTF-16LE or UTF-16BE with one;
//   a file without a mark is in the local code page (text_encoding.h: UTF-8,
//   or on Windows the ANSI code page, as the profile API reads it). Text not
//   valid in its encoding reads as replacement characters.
// - Lines end in LF or CRLF. A line whose first non-blank character is ";"
//   or "#" is a comment; one whose first non-blank character is "[" is a
//   section header, its name running to the first "]" (or the line's end).
//   A line holding "=" is "key=value", split at the first "=". Other lines
//   are kept and ignored; so are keys above the first header.
// - Blanks (spaces and tabs) around names and values are not part of them,
//   nor is one pair of quotes ('"' or "'") enclosing a value, as the profile
//   API reads it. Section and key names compare without regard to ASCII
//   letter case. When a name repeats, the first section of that name and the
//   first key in it count.
class IniDocument {
 public:
  // `bytes` is the file's content, empty for a missing file.
  explicit IniDocument(std::string bytes);

  // The value of `key` in `section`, or nothing when either is absent.
  std::optional<Text> Find(TextView section, TextView key) const;

  // Why the file cannot be rewritten without damaging it, or empty when it
  // can: text not valid in its encoding, NUL characters (UTF-16 or UTF-32
  // without a byte order mark), lines ending in CR alone. Call Set only on a
  // document without a fault.
  std::string_view Fault() const;

  // Stores `value` under `key` in `section`. An existing key keeps its line's
  // spelling and blanks up to the value, which alone is replaced; a new key
  // goes right after the section's last key line (after its header when it
  // has none); a new section goes at the end of the file. New lines take the
  // file's line ending (that of its first line; CRLF for a file that has
  // none). A value that reading would change (enclosing quotes, blanks at
  // its ends) is stored inside one more pair of double quotes, so that it
  // reads back as it was given here and through the profile API. A new file
  // is in the local code page when that is UTF-8, else UTF-16LE with a byte
  // order mark; a file in a code page that cannot hold the new text becomes
  // UTF-16LE with a byte order mark, every other line kept. The names and
  // value must hold no line break, `key` no "=" and `section` no "]" (the
  // caller refuses such text).
  void Set(TextView section, TextView key, TextView value);

  // The file's content in its own encoding.
  std::string Bytes() const;

 private:
  enum class Encoding { kUtf8, kUtf16Le, kUtf16Be, kLocalCodePage };

  Encoding encoding_ = Encoding::kUtf8;
  std::string prefix_;  // the byte order mark, if any
  // The text after the mark: bytes for UTF-8, code units for UTF-16 and for
  // a code page other than UTF-8 (decoded).
  std::string narrow_;
  std::u16string wide_;
  std::string tail_;  // a stray last byte of an odd-length UTF-16 file
  bool local_code_page_valid_ = true;
};

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_SETTINGS_FILE_INI_DOCUMENT_H_
