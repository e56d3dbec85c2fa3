#include "outside/settings_file/ini_document.h"

#include <string_view>

#include "automation/ascii.h"
#include "outside/text/text_encoding.h"

namespace qnagent::outside {
namespace {

// The scanning below is written once for both unit types: bytes of a UTF-8
// file and code units of a UTF-16 file. Every character it looks for is ASCII,
// which both encodings store as one unit, so a UTF-8 file is searched without
// being decoded and its undecodable bytes survive an edit.
template <typename Unit>
using UnitString = std::basic_string<Unit>;
template <typename Unit>
using UnitView = std::basic_string_view<Unit>;

template <typename Unit>
bool IsBlank(Unit c) {
  return c == Unit{' '} || c == Unit{'\t'};
}

template <typename Unit>
UnitView<Unit> Trim(UnitView<Unit> s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

UnitString<char> Encode(TextView text, char) { return ToUtf8(text); }
// An unpaired surrogate becomes U+FFFD in a UTF-16 file too, as in UTF-8:
// the file stays valid, and a name reads alike in either.
UnitString<char16_t> Encode(TextView text, char16_t);
Text Decode(UnitView<char> units) { return FromUtf8(units); }
Text Decode(UnitView<char16_t> units) { return Text(units); }

// Where the file cannot be rewritten without damage: a NUL (a file in UTF-16
// or UTF-32 without its byte order mark) or a CR that ends no CRLF pair (a
// file whose lines end in CR alone, which would be read as one line). A CR
// as the very last unit is a CRLF cut short and is repaired by a write.
template <typename Unit>
std::string_view StructureFault(UnitView<Unit> text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == Unit{0})
      return "it holds NUL characters (UTF-16 or UTF-32 without a byte order mark?)";
    if (text[i] == Unit{'\r'} && i + 1 < text.size() && text[i + 1] != Unit{'\n'}) {
      return "it has lines that end in CR alone";
    }
  }
  return {};
}

UnitString<char16_t> Encode(TextView text, char16_t) {
  return HasUnpairedSurrogate(text) ? FromUtf8(ToUtf8(text)) : Text(text);
}

bool IsQuote(char16_t c) { return c == u'"' || c == u'\''; }

// Characters that some reader of the file (ours strips blanks and tabs; the
// Windows profile API every white space) would take off a value's ends.
bool IsSpaceLike(char16_t c) {
  return c <= u' ' || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// One pair of enclosing quotes is not part of a value, as the profile API
// reads it, so that values written by it read alike here.
Text Unquoted(Text value) {
  if (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// A value that a reader would change, by taking off its enclosing quotes or
// blanks at its ends, is stored inside one more pair of quotes, which every
// reader takes off again. Any other value is stored as it is.
Text Quoted(TextView value) {
  if (value.empty()) return Text();
  const bool quoted = value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front();
  if (!quoted && !IsSpaceLike(value.front()) && !IsSpaceLike(value.back())) return Text(value);
  return u"\"" + Text(value) + u"\"";
}

// Where a key is, or where it would go. Offsets index the text.
struct Location {
  bool section_found = false;
  bool key_found = false;
  size_t value_begin = 0;  // first unit of the value after the blanks that follow "="
  size_t line_end = 0;     // end of the key's line, its line ending excluded
  size_t insert_at = 0;    // start of the line after the section's last key or header
};

// One pass over the lines up to the key or the end of its section.
template <typename Unit>
Location Locate(UnitView<Unit> text, UnitView<Unit> section, UnitView<Unit> key) {
  constexpr size_t npos = UnitView<Unit>::npos;
  Location location;
  bool inside = false;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t newline = text.find(Unit{'\n'}, pos);
    const size_t next = newline == npos ? text.size() : newline + 1;
    size_t end = newline == npos ? text.size() : newline;
    if (end > pos && text[end - 1] == Unit{'\r'}) --end;
    const UnitView<Unit> line = text.substr(pos, end - pos);
    size_t first = 0;
    while (first < line.size() && IsBlank(line[first])) ++first;
    if (first < line.size()) {
      const Unit lead = line[first];
      if (lead == Unit{'['}) {
        if (inside) break;
        const size_t close = line.find(Unit{']'}, first + 1);
        const size_t name_end = close == npos ? line.size() : close;
        if (automation::EqualsNoCase(Trim(line.substr(first + 1, name_end - first - 1)), section)) {
          inside = true;
          location.section_found = true;
          location.insert_at = next;
        }
      } else if (inside && lead != Unit{';'} && lead != Unit{'#'}) {
        const size_t equals = line.find(Unit{'='}, first);
        if (equals != npos) {
          if (automation::EqualsNoCase(Trim(line.substr(first, equals - first)), key)) {
            size_t value = equals + 1;
            while (value < line.size() && IsBlank(line[value])) ++value;
            location.key_found = true;
            location.value_begin = pos + value;
            location.line_end = end;
            return location;
          }
          location.insert_at = next;
        }
      }
    }
    pos = next;
  }
  return location;
}

template <typename Unit>
UnitString<Unit> LineEndingOf(UnitView<Unit> text) {
  const size_t newline = text.find(Unit{'\n'});
  if (newline != UnitView<Unit>::npos && (newline == 0 || text[newline - 1] != Unit{'\r'})) {
    return UnitString<Unit>(1, Unit{'\n'});
  }
  return UnitString<Unit>{Unit{'\r'}, Unit{'\n'}};
}

template <typename Unit>
std::optional<Text> FindIn(UnitView<Unit> text, TextView section, TextView key) {
  const UnitString<Unit> section_units = Encode(Trim(section), Unit{});
  const UnitString<Unit> key_units = Encode(Trim(key), Unit{});
  const Location location = Locate<Unit>(text, section_units, key_units);
  if (!location.key_found) return std::nullopt;
  return Unquoted(
      Decode(Trim(text.substr(location.value_begin, location.line_end - location.value_begin))));
}

template <typename Unit>
void SetIn(UnitString<Unit>& text, TextView section, TextView key, TextView value) {
  const UnitString<Unit> section_units = Encode(Trim(section), Unit{});
  const UnitString<Unit> key_units = Encode(Trim(key), Unit{});
  const UnitString<Unit> value_units = Encode(Quoted(value), Unit{});
  const Location location = Locate<Unit>(text, section_units, key_units);
  if (location.key_found) {
    text.replace(location.value_begin, location.line_end - location.value_begin, value_units);
    return;
  }
  const UnitString<Unit> eol = LineEndingOf<Unit>(text);
  UnitString<Unit> lines;
  const size_t at = location.section_found ? location.insert_at : text.size();
  // Only the end of the file can lack a line ending; the line there gets one.
  // A file cut between CR and LF gets the LF alone: a whole new ending after
  // the CR would make the CR part of that line's value.
  if (at == text.size() && !text.empty() && text.back() != Unit{'\n'}) {
    if (text.back() == Unit{'\r'}) {
      lines += Unit{'\n'};
    } else {
      lines += eol;
    }
  }
  if (!location.section_found) {
    lines += Unit{'['};
    lines += section_units;
    lines += Unit{']'};
    lines += eol;
  }
  lines += key_units;
  lines += Unit{'='};
  lines += value_units;
  lines += eol;
  text.insert(at, lines);
}

}  // namespace

IniDocument::IniDocument(std::string bytes) {
  const auto starts_with = [&bytes](std::string_view mark) { return bytes.starts_with(mark); };
  if (starts_with("\xEF\xBB\xBF")) {
    prefix_ = bytes.substr(0, 3);
    narrow_ = bytes.substr(3);
  } else if (starts_with("\xFF\xFE") || starts_with("\xFE\xFF")) {
    encoding_ = bytes[0] == '\xFF' ? Encoding::kUtf16Le : Encoding::kUtf16Be;
    const size_t low = encoding_ == Encoding::kUtf16Le ? 0 : 1;
    prefix_ = bytes.substr(0, 2);
    wide_.reserve(bytes.size() / 2);
    size_t i = 2;
    for (; i + 1 < bytes.size(); i += 2) {
      wide_ += static_cast<char16_t>(static_cast<unsigned char>(bytes[i + low]) |
                                     static_cast<unsigned char>(bytes[i + 1 - low]) << 8);
    }
    tail_ = bytes.substr(i);
  } else if (LocalCodePageIsUtf8()) {
    narrow_ = std::move(bytes);
  } else if (bytes.empty()) {
    // A new file, in the one encoding that holds every text and that the
    // platform's profile API also reads and writes without loss.
    encoding_ = Encoding::kUtf16Le;
    prefix_ = "\xFF\xFE";
  } else {
    encoding_ = Encoding::kLocalCodePage;
    local_code_page_valid_ = DecodeLocalCodePage(bytes, wide_);
  }
}

std::optional<Text> IniDocument::Find(TextView section, TextView key) const {
  if (encoding_ == Encoding::kUtf8) return FindIn<char>(narrow_, section, key);
  return FindIn<char16_t>(wide_, section, key);
}

std::string_view IniDocument::Fault() const {
  switch (encoding_) {
    case Encoding::kUtf8:
      // The structure first: NULs say more about what the file really is.
      if (const std::string_view fault = StructureFault<char>(narrow_); !fault.empty()) {
        return fault;
      }
      return IsUtf8(narrow_) ? std::string_view() : "it is not valid UTF-8 text";
    case Encoding::kUtf16Le:
    case Encoding::kUtf16Be:
      if (!tail_.empty()) return "it ends in half a UTF-16 character";
      if (HasUnpairedSurrogate(wide_)) return "it holds unpaired UTF-16 surrogates";
      return StructureFault<char16_t>(wide_);
    case Encoding::kLocalCodePage:
      if (!local_code_page_valid_) return "it is not valid text in the local code page";
      return StructureFault<char16_t>(wide_);
  }
  return {};
}

void IniDocument::Set(TextView section, TextView key, TextView value) {
  if (encoding_ == Encoding::kUtf8) return SetIn(narrow_, section, key, value);
  if (encoding_ == Encoding::kLocalCodePage) {
    std::string ignored;
    if (!EncodeLocalCodePage(section, ignored) || !EncodeLocalCodePage(key, ignored) ||
        !EncodeLocalCodePage(value, ignored)) {
      // The code page would lose characters; UTF-16 with a byte order mark
      // holds them, and the profile API reads it as well.
      encoding_ = Encoding::kUtf16Le;
      prefix_ = "\xFF\xFE";
    }
  }
  SetIn(wide_, section, key, value);
}

std::string IniDocument::Bytes() const {
  std::string bytes = prefix_;
  if (encoding_ == Encoding::kUtf8) {
    bytes += narrow_;
  } else if (encoding_ == Encoding::kLocalCodePage) {
    // Every character was checked to fit when it was set; the others came
    // from the file's own bytes, which encode back to themselves.
    std::string encoded;
    EncodeLocalCodePage(wide_, encoded);
    bytes += encoded;
  } else {
    const bool little = encoding_ == Encoding::kUtf16Le;
    bytes.reserve(prefix_.size() + wide_.size() * 2 + tail_.size());
    for (const char16_t unit : wide_) {
      const char low = static_cast<char>(unit & 0xFF);
      const char high = static_cast<char>(unit >> 8);
      bytes += little ? low : high;
      bytes += little ? high : low;
    }
  }
  bytes += tail_;
  return bytes;
}

}  // namespace qnagent::outside
