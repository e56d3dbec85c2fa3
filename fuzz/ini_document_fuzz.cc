// The INI reader and editor. Untouched, a document gives back its bytes
// exactly; a document without a fault, after Set, reads the key back as the
// value, every other key as before, the bytes differ from the old ones in
// one stretch that holds at most the old value, and reading the new bytes
// afresh agrees with the edited document and finds no fault.
// Input: file bytes, then NUL, section, NUL, key, NUL, value (the last three
// NUL-separated fields; without them the input is only read).
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "outside/settings_file/ini_document.h"

namespace qnagent::fuzz {
namespace {

using Probe = std::pair<Text, Text>;

TextView TrimBlanks(TextView s) {
  while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.remove_suffix(1);
  return s;
}

bool IsUtf16(std::string_view bytes) {
  return bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
}

// An unpaired surrogate is stored as U+FFFD.
Text AsStored(TextView text) { return FromUtf8(ToUtf8(text)); }

// The code units of a UTF-16 file after its byte order mark.
std::u16string Units(std::string_view bytes) {
  const bool little = bytes[0] == '\xFF';
  std::u16string units;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    units += static_cast<char16_t>(little ? (a | b << 8) : (b | a << 8));
  }
  return units;
}

// Section and key names that occur in the file, found by a rough reading
// of its lines: they only choose what to look up, so rough is enough.
std::vector<Probe> ProbesOf(std::string_view bytes) {
  const Text text = IsUtf16(bytes) ? Units(bytes) : FromUtf8(bytes);
  std::vector<Probe> probes;
  Text section;
  size_t pos = 0;
  while (pos <= text.size() && probes.size() < 32) {
    size_t end = text.find(u'\n', pos);
    if (end == Text::npos) end = text.size();
    TextView line = TextView(text).substr(pos, end - pos);
    if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    line = TrimBlanks(line);
    if (line.starts_with(u'[')) {
      section = Text(TrimBlanks(line.substr(1, line.find(u']') - 1)));
      probes.emplace_back(section, u"k");
    } else if (const size_t equals = line.find(u'='); equals != TextView::npos) {
      probes.emplace_back(section, Text(TrimBlanks(line.substr(0, equals))));
    }
    pos = end + 1;
  }
  return probes;
}

// The stretch of `before` that `after` does not share at either end.
template <typename Char>
std::basic_string_view<Char> Removed(std::basic_string_view<Char> before,
                                     std::basic_string_view<Char> after) {
  const size_t common = std::min(before.size(), after.size());
  size_t prefix = 0;
  while (prefix < common && before[prefix] == after[prefix]) ++prefix;
  size_t suffix = 0;
  while (suffix < common - prefix &&
         before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
    ++suffix;
  }
  return before.substr(prefix, before.size() - prefix - suffix);
}

bool SameName(TextView a, TextView b) {
  return AsciiLower(TrimBlanks(a)) == AsciiLower(TrimBlanks(b));
}

// What the settings file component lets through to Set.
bool Writable(const Text& section, const Text& key, const Text& value) {
  for (const Text* text : {&section, &key, &value}) {
    if (text->find_first_of(u"\r\n") != Text::npos) return false;
  }
  if (section.find(u']') != Text::npos || key.find(u'=') != Text::npos) return false;
  const TextView name = TrimBlanks(key);
  return !name.empty() && name[0] != u';' && name[0] != u'#' && name[0] != u'[';
}

void Check(std::string_view input) {
  std::string bytes(input);
  std::optional<std::vector<Text>> edit;
  {
    size_t cut = bytes.size();
    std::vector<Text> fields;
    for (int i = 0; i < 3 && cut != std::string::npos && cut > 0; ++i) {
      const size_t nul = bytes.rfind('\0', cut - 1);
      if (nul == std::string::npos) break;
      fields.insert(fields.begin(),
                    FuzzText(std::string_view(bytes).substr(nul + 1, cut - nul - 1)));
      cut = nul;
    }
    if (fields.size() == 3) {
      bytes.resize(cut);
      edit = fields;
    }
  }

  outside::IniDocument document(bytes);
  FUZZ_CHECK(document.Bytes() == bytes);
  std::vector<Probe> probes = ProbesOf(bytes);
  std::vector<std::optional<Text>> before;
  for (const Probe& probe : probes) before.push_back(document.Find(probe.first, probe.second));

  if (!edit) return;
  const Text& section = (*edit)[0];
  const Text& key = (*edit)[1];
  const Text& value = (*edit)[2];
  // The settings file component rewrites only files without a fault.
  if (!Writable(section, key, value) || !document.Fault().empty()) return;
  const bool utf16 = IsUtf16(bytes);

  const bool existed = document.Find(section, key).has_value();
  document.Set(section, key, value);
  // Quotes protect whatever reading would change: the value comes back whole.
  const Text expected = AsStored(value);
  FUZZ_CHECK(document.Find(section, key) == expected);
  for (size_t i = 0; i < probes.size(); ++i) {
    const Probe& probe = probes[i];
    const bool same_entry = (SameName(probe.first, section) && SameName(probe.second, key)) ||
                            (SameName(AsStored(probe.first), AsStored(section)) &&
                             SameName(AsStored(probe.second), AsStored(key)));
    if (!same_entry) FUZZ_CHECK(document.Find(probe.first, probe.second) == before[i]);
  }

  const std::string after = document.Bytes();
  // What was taken out lies within the old value: nothing at all for a new
  // key, and never a line break. A UTF-16 file is compared unit by unit, as
  // a byte-wise comparison could end half-way into a unit.
  const std::u16string old_units = utf16 ? Units(bytes) : std::u16string();
  const std::u16string new_units = utf16 ? Units(after) : std::u16string();
  const std::string_view removed_bytes = utf16 ? std::string_view() : Removed<char>(bytes, after);
  const std::u16string_view removed_units =
      utf16 ? Removed<char16_t>(old_units, new_units) : std::u16string_view();
  if (!existed) FUZZ_CHECK(removed_bytes.empty() && removed_units.empty());
  FUZZ_CHECK(removed_bytes.find('\n') == std::string_view::npos);
  FUZZ_CHECK(removed_units.find(u'\n') == std::u16string_view::npos);

  const outside::IniDocument reread(after);
  FUZZ_CHECK(reread.Fault().empty());
  FUZZ_CHECK(reread.Find(section, key) == expected);
  for (const Probe& probe : probes) {
    FUZZ_CHECK(reread.Find(probe.first, probe.second) == document.Find(probe.first, probe.second));
  }
}

}  // namespace
}  // namespace qnagent::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qnagent::fuzz::Check(qnagent::fuzz::AsBytes(data, size));
  return 0;
}
