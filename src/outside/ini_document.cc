#include "outside/ini_document.h"

#include <string_view>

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

template <typename Unit>
Unit FoldAscii(Unit c) {
  return c >= Unit{'A'} && c <= Unit{'Z'} ? static_cast<Unit>(c + ('a' - 'A')) : c;
}

template <typename Unit>
bool SameName(UnitView<Unit> a, UnitView<Unit> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

UnitString<char> Encode(TextView text, char) { return ToUtf8(text); }
UnitString<char16_t> Encode(TextView text, char16_t) { return Text(text); }
Text Decode(UnitView<char> units) { return FromUtf8(units); }
Text Decode(UnitView<char16_t> units) { return Text(units); }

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
        if (SameName(Trim(line.substr(first + 1, name_end - first - 1)), section)) {
          inside = true;
          location.section_found = true;
          location.insert_at = next;
        }
      } else if (inside && lead != Unit{';'} && lead != Unit{'#'}) {
        const size_t equals = line.find(Unit{'='}, first);
        if (equals != npos) {
          if (SameName(Trim(line.substr(first, equals - first)), key)) {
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
  return Decode(Trim(text.substr(location.value_begin, location.line_end - location.value_begin)));
}

template <typename Unit>
void SetIn(UnitString<Unit>& text, TextView section, TextView key, TextView value) {
  const UnitString<Unit> section_units = Encode(Trim(section), Unit{});
  const UnitString<Unit> key_units = Encode(Trim(key), Unit{});
  const UnitString<Unit> value_units = Encode(value, Unit{});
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
  } else {
    narrow_ = std::move(bytes);
  }
}

std::optional<Text> IniDocument::Find(TextView section, TextView key) const {
  if (encoding_ == Encoding::kUtf8) return FindIn<char>(narrow_, section, key);
  return FindIn<char16_t>(wide_, section, key);
}

void IniDocument::Set(TextView section, TextView key, TextView value) {
  if (encoding_ == Encoding::kUtf8) return SetIn(narrow_, section, key, value);
  SetIn(wide_, section, key, value);
}

std::string IniDocument::Bytes() const {
  std::string bytes = prefix_;
  if (encoding_ == Encoding::kUtf8) {
    bytes += narrow_;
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
