#include "web/reply_page.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <type_traits>
#include <utility>

#include "automation/ascii.h"
#include "automation/standard_errors.h"
#include "outside/text/charset_decoding.h"
#include "web/login_idp.h"

namespace qnagent::web {
namespace {

constexpr size_t kNone = std::string_view::npos;
constexpr TextView kAttribute = u"value=\"";
// Bytes past a quote that its decoding may look at: no character of a
// searched charset is longer than four.
constexpr size_t kLookAhead = 4;

template <typename Unit>
char16_t UnitAt(std::basic_string_view<Unit> page, size_t at) {
  return static_cast<char16_t>(static_cast<std::make_unsigned_t<Unit>>(page[at]));
}

// Whether `page` holds `name` at `at`, ASCII letter case ignored. A byte
// above 0x7F matches no unit of an ASCII name.
template <typename Unit>
bool MatchesNoCase(std::basic_string_view<Unit> page, size_t at, TextView name) {
  if (page.size() - at < name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (automation::FoldAscii(UnitAt(page, at + i)) != automation::FoldAscii(name[i])) {
      return false;
    }
  }
  return true;
}

// The offset of the first double quote of each name in double quotes, or
// kNone: one pass over the page's quotes, every name tried at each.
template <typename Unit>
std::vector<size_t> QuotedNames(std::basic_string_view<Unit> page,
                                std::span<const TextView> names) {
  std::vector<size_t> found(names.size(), kNone);
  // Markup is full of quotes: most are passed by the unit after them, which
  // starts none of the names (every unit from 0x80 counts as one).
  std::array<bool, 0x81> starts{};
  for (const TextView name : names) {
    starts[std::min<char16_t>(name.empty() ? u'"' : automation::FoldAscii(name[0]), 0x80)] = true;
  }
  size_t left = names.size();
  for (size_t quote = page.find(Unit{'"'}); quote != kNone && left != 0;
       quote = page.find(Unit{'"'}, quote + 1)) {
    if (quote + 1 == page.size()) break;
    if (!starts[std::min<char16_t>(automation::FoldAscii(UnitAt(page, quote + 1)), 0x80)]) continue;
    for (size_t i = 0; i < names.size(); ++i) {
      const size_t close = quote + 1 + names[i].size();
      if (found[i] == kNone && close < page.size() && page[close] == Unit{'"'} &&
          MatchesNoCase(page, quote + 1, names[i])) {
        found[i] = quote;
        --left;
      }
    }
  }
  return found;
}

// The offset of the first VALUE=" at or after `from` that `is_attribute`
// accepts, or kNone. Candidates are found by their `="`.
template <typename Unit, typename IsAttribute>
size_t FindAttribute(std::basic_string_view<Unit> page, size_t from, IsAttribute is_attribute) {
  const Unit tail[] = {Unit{'='}, Unit{'"'}};
  const std::basic_string_view<Unit> equals_quote(tail, 2);
  const size_t lead = kAttribute.size() - 2;
  for (size_t at = page.find(equals_quote, from + lead); at != kNone;
       at = page.find(equals_quote, at + 1)) {
    if (MatchesNoCase(page, at - lead, kAttribute.substr(0, lead)) && is_attribute(at - lead)) {
      return at - lead;
    }
  }
  return kNone;
}

// Where each name's value lies, as GetInputValue's three searches find it:
// the names in one pass, then the attributes in one sweep in page order
// (the first VALUE=" at or after a name is also the first at or after every
// later name that precedes it).
template <typename Unit, typename IsAttribute>
std::vector<ReplyPage::Location> Locate(std::basic_string_view<Unit> page,
                                        std::span<const TextView> names, IsAttribute is_attribute) {
  using Location = ReplyPage::Location;
  const std::vector<size_t> quoted = QuotedNames(page, names);
  std::vector<size_t> order(names.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return quoted[a] < quoted[b]; });
  std::vector<Location> locations(names.size());
  bool searched = false;
  size_t attribute = kNone;  // the first at or after the last name searched from
  for (const size_t i : order) {
    if (quoted[i] == kNone) break;  // sorted last
    if (!searched || (attribute != kNone && attribute < quoted[i])) {
      attribute = FindAttribute(page, quoted[i], is_attribute);
      searched = true;
    }
    Location& location = locations[i];
    if (attribute == kNone) {
      location.kind = Location::kNoAttribute;
      continue;
    }
    location.begin = attribute + kAttribute.size();
    location.end = page.find(Unit{'"'}, location.begin);
    location.kind = location.end == kNone ? Location::kNoClosingQuote : Location::kValue;
  }
  return locations;
}

bool IsAscii(TextView name) {
  return std::all_of(name.begin(), name.end(), [](char16_t c) { return c < 0x80; });
}

}  // namespace

ReplyPage::ReplyPage(outside::ReceivedBody body) : body_(std::move(body)) {}

const Text& ReplyPage::WholeText() {
  if (body_.decoded) return body_.text;
  if (!text_) text_ = DecodeBytes(body_.bytes);
  return *text_;
}

Text ReplyPage::DecodeBytes(std::string_view bytes) const {
  Text text;
  // The HTTP post component kept these bytes only for a charset it can
  // decode.
  if (!outside::DecodeCharset(bytes, body_.charset, text)) throw automation::InvalidProcedureCall();
  return text;
}

// Whether the ASCII bytes at `at` are characters of the decoded page, not
// the later bytes of characters begun before them.
bool ReplyPage::IsCharacterRunAt(size_t at, std::string_view ascii, bool ignore_case) {
  if (outside::AsciiBytesOf(body_.charset) == outside::AsciiBytes::kAlwaysThemselves) return true;
  const std::string_view bytes = body_.bytes;
  size_t start = at;
  while (start > 0 &&
         !outside::StartsEveryCharacter(static_cast<unsigned char>(bytes[start - 1]))) {
    --start;
  }
  // Just after such a byte (an ASCII character of its own) a character
  // starts, so the run at `at` is characters.
  if (start == at) return true;
  // Decoded from that character start to the end of the run: the text the
  // whole page has there.
  const Text window = DecodeBytes(bytes.substr(start, at + ascii.size() - start));
  if (window.size() < ascii.size()) return false;
  const TextView end = TextView(window).substr(window.size() - ascii.size());
  for (size_t i = 0; i < ascii.size(); ++i) {
    const char16_t want = static_cast<unsigned char>(ascii[i]);
    if (ignore_case ? automation::FoldAscii(end[i]) != automation::FoldAscii(want)
                    : end[i] != want) {
      return false;
    }
  }
  return true;
}

bool ReplyPage::ContainsExactly(std::string_view ascii) {
  if (body_.decoded) {
    // The search that ignores case tests eight positions at a time, so it
    // finds the candidates, and each is then compared exactly.
    const Text needle(ascii.begin(), ascii.end());
    const TextView page = body_.text;
    for (size_t at = automation::FindNoCase(page, needle); at != TextView::npos;
         at = automation::FindNoCase(page, needle, at + 1)) {
      if (page.substr(at, needle.size()) == needle) return true;
    }
    return false;
  }
  const std::string_view bytes = body_.bytes;
  for (size_t at = bytes.find(ascii); at != kNone; at = bytes.find(ascii, at + 1)) {
    if (IsCharacterRunAt(at, ascii, false)) return true;
  }
  return false;
}

void ReplyPage::FindInputValues(std::span<const TextView> names) {
  names_.assign(names.begin(), names.end());
  searched_bytes_ = !body_.decoded && std::all_of(names.begin(), names.end(), IsAscii);
  if (searched_bytes_) {
    locations_ = Locate(std::string_view(body_.bytes), names,
                        [this](size_t at) { return IsCharacterRunAt(at, "VALUE=\"", true); });
  } else {
    locations_ = Locate(TextView(WholeText()), names, [](size_t) { return true; });
  }
}

Text ReplyPage::InputValue(size_t i) {
  const Location& location = locations_.at(i);
  switch (location.kind) {
    case Location::kValue: {
      const size_t length = location.end - location.begin;
      if (searched_bytes_) {
        // Decoded with its closing quote and the bytes after it, so that a
        // broken character before the quote ends as in the whole page: GB18030
        // takes a lead byte and a digit for the start of a four-byte form and
        // resolves them only once four bytes are there (a replacement and a
        // digit before a quote; a replacement alone, the quote taken with
        // it, in the page's last bytes). The quote is a character of its own,
        // and the first one in the text.
        const std::string_view bytes = body_.bytes;
        const size_t through = std::min(bytes.size(), location.end + kLookAhead);
        Text value = DecodeBytes(bytes.substr(location.begin, through - location.begin));
        const size_t quote = value.find(u'"');
        if (quote == Text::npos) throw automation::InvalidProcedureCall();
        value.resize(quote);
        return value;
      }
      return WholeText().substr(location.begin, length);
    }
    case Location::kNoAttribute:
      // The value then starts at the page's seventh character: a place only
      // the decoded page can tell.
      return GetInputValue(WholeText(), Text(names_.at(i)));
    case Location::kNoName:
    case Location::kNoClosingQuote:
      break;
  }
  throw automation::InvalidProcedureCall();
}

}  // namespace qnagent::web
