#include "web/secret_mask.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "automation/ascii.h"

namespace qnagent::web {
namespace {

constexpr char16_t kMask[] = u"********";

// One character of the secret as the escapes spell it: its code point
// (HTML) and its UTF-8 bytes (forms).
struct SecretCharacter {
  char32_t point;
  std::string utf8;
};

std::vector<SecretCharacter> CharactersOf(TextView text) {
  std::vector<SecretCharacter> characters;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    size_t units = 1;
    char32_t point = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      point = static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      units = 2;
    }
    characters.push_back({point, ToUtf8(text.substr(i, units))});
    i += units - 1;
  }
  return characters;
}

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  const char16_t lower = automation::FoldAscii(c);
  if (lower >= u'a' && lower <= u'f') return lower - u'a' + 10;
  return -1;
}

// The end of `point` written as it is, at `at`; npos when it is not.
size_t LiteralAt(TextView text, size_t at, char32_t point) {
  if (point < 0x10000) return at < text.size() && text[at] == point ? at + 1 : TextView::npos;
  const char16_t high = static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
  const char16_t low = static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
  return at + 1 < text.size() && text[at] == high && text[at + 1] == low ? at + 2 : TextView::npos;
}

// The end of `utf8`, a character's bytes, written as "%XX" each at `at`.
size_t PercentAt(TextView text, size_t at, std::string_view utf8) {
  for (const char byte : utf8) {
    if (at + 2 >= text.size() || text[at] != u'%') return TextView::npos;
    const int high = HexValue(text[at + 1]);
    const int low = HexValue(text[at + 2]);
    if (high < 0 || low < 0 || (high << 4 | low) != static_cast<unsigned char>(byte)) {
      return TextView::npos;
    }
    at += 3;
  }
  return at;
}

// The end of an HTML character reference to `point` at `at`: a named one
// for the five markup characters, or "&#DDD;" / "&#xHHH;".
size_t EntityAt(TextView text, size_t at, char32_t point) {
  if (at >= text.size() || text[at] != u'&') return TextView::npos;
  struct Named {
    char32_t point;
    std::u16string_view name;
  };
  static constexpr Named kNamed[] = {
      {U'&', u"&amp;"}, {U'<', u"&lt;"}, {U'>', u"&gt;"}, {U'"', u"&quot;"}, {U'\'', u"&apos;"}};
  for (const Named& named : kNamed) {
    if (named.point == point && text.substr(at).starts_with(named.name)) {
      return at + named.name.size();
    }
  }
  size_t pos = at + 1;
  if (pos >= text.size() || text[pos] != u'#') return TextView::npos;
  ++pos;
  const bool hex = pos < text.size() && automation::FoldAscii(text[pos]) == u'x';
  if (hex) ++pos;
  const size_t digits_begin = pos;
  uint64_t value = 0;
  for (; pos < text.size() && pos - digits_begin < 10; ++pos) {
    const int digit = hex ? HexValue(text[pos])
                          : (text[pos] >= u'0' && text[pos] <= u'9' ? text[pos] - u'0' : -1);
    if (digit < 0) break;
    value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
  }
  if (pos == digits_begin || pos >= text.size() || text[pos] != u';' || value != point) {
    return TextView::npos;
  }
  return pos + 1;
}

// The end of \uXXXX (hex digits in either case) standing for `unit` at
// `at`; npos when it is not.
size_t UnicodeEscapeAt(TextView text, size_t at, char16_t unit) {
  if (at + 6 > text.size() || text[at] != u'\\' || text[at + 1] != u'u') return TextView::npos;
  uint32_t value = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    const int digit = HexValue(text[i]);
    if (digit < 0) return TextView::npos;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return value == unit ? at + 6 : TextView::npos;
}

// The end of a JSON string escape for `point` at `at`: the short forms
// (\" \\ \/ \n and the like) or \uXXXX, a surrogate pair of them
// beyond the first plane.
size_t JsonEscapeAt(TextView text, size_t at, char32_t point) {
  if (at + 1 >= text.size() || text[at] != u'\\') return TextView::npos;
  struct Short {
    char32_t point;
    char16_t letter;
  };
  static constexpr Short kShort[] = {{U'"', u'"'},  {U'\\', u'\\'}, {U'/', u'/'},  {U'\b', u'b'},
                                     {U'\f', u'f'}, {U'\n', u'n'},  {U'\r', u'r'}, {U'\t', u't'}};
  for (const Short& escape : kShort) {
    if (escape.point == point && text[at + 1] == escape.letter) return at + 2;
  }
  if (point < 0x10000) return UnicodeEscapeAt(text, at, static_cast<char16_t>(point));
  const size_t high =
      UnicodeEscapeAt(text, at, static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10)));
  if (high == TextView::npos) return TextView::npos;
  return UnicodeEscapeAt(text, high, static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
}

// The end of a copy of `secret` starting at `at`, each character in any of
// its spellings; npos when there is none. Spellings of one character can
// begin alike ("&" and "&amp;"): each is tried, and the longest copy wins,
// so that no tail of an escaped copy is left standing.
size_t MatchAt(TextView text, size_t at, std::span<const SecretCharacter> secret) {
  if (secret.empty()) return at;
  const SecretCharacter& first = secret.front();
  const std::span<const SecretCharacter> rest = secret.subspan(1);
  size_t ends[5] = {LiteralAt(text, at, first.point), TextView::npos,
                    PercentAt(text, at, first.utf8), EntityAt(text, at, first.point),
                    JsonEscapeAt(text, at, first.point)};
  if (first.point == U' ' && at < text.size() && text[at] == u'+') ends[1] = at + 1;
  size_t longest = TextView::npos;
  for (const size_t end : ends) {
    if (end == TextView::npos) continue;
    const size_t whole = MatchAt(text, end, rest);
    if (whole != TextView::npos && (longest == TextView::npos || whole > longest)) longest = whole;
  }
  return longest;
}

// A secret this short would be found in ordinary text ("c" in "connection",
// "0" in "127.0.0.1"), and where the stars fall would spell it out.
constexpr size_t kShortestMaskedSecret = 4;

}  // namespace

bool CanMaskSecret(TextView secret) {
  return secret.empty() || CharactersOf(secret).size() >= kShortestMaskedSecret;
}

Text MaskedServerText(TextView text, TextView secret) {
  if (text.empty()) return Text();
  if (!CanMaskSecret(secret)) return Text(kServerTextLeftOut);
  return MaskSecret(text, secret);
}

Text MaskSecret(TextView text, TextView secret) {
  if (secret.empty()) return Text(text);
  const std::vector<SecretCharacter> characters = CharactersOf(secret);
  Text masked;
  masked.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t end = MatchAt(text, at, characters);
    if (end != TextView::npos) {
      masked += kMask;
      at = end;
    } else {
      masked += text[at++];
    }
  }
  return masked;
}

}  // namespace qnagent::web
