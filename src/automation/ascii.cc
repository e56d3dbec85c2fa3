#include "automation/ascii.h"

#include <cstdint>
#include <cstring>

namespace qnagent::automation {
namespace {

template <typename Unit>
bool SameFolded(std::basic_string_view<Unit> a, std::basic_string_view<Unit> b) {
  if (a.size() != b.size()) return false;
  // Names are mostly written in the case they are compared with (a member
  // called by its own name): one memory compare settles those.
  if (std::memcmp(a.data(), b.data(), a.size() * sizeof(Unit)) == 0) return true;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

template <typename Unit>
std::basic_string<Unit> Lowered(std::basic_string_view<Unit> text) {
  std::basic_string<Unit> lower(text);
  for (Unit& c : lower) c = FoldAscii(c);
  return lower;
}

// Eight code units side by side: the compiler turns the operations on it
// into vector instructions where the target has them (SSE2, NEON) and into
// plain word arithmetic where it has none.
using Lanes = uint16_t __attribute__((vector_size(16)));
constexpr size_t kLanes = sizeof(Lanes) / sizeof(uint16_t);

Lanes Load(const char16_t* at) {
  Lanes lanes;
  std::memcpy(&lanes, at, sizeof lanes);
  return lanes;
}

Lanes Splat(uint16_t value) {
  Lanes lanes = {};
  return lanes + value;
}

bool AnySet(Lanes lanes) {
  uint64_t words[2];
  std::memcpy(words, &lanes, sizeof words);
  return (words[0] | words[1]) != 0;
}

bool IsLowerLetter(char16_t c) { return c >= u'a' && c <= u'z'; }

// Whether the units after the first and before the last match, case folded;
// the first and last were matched by the caller.
bool InnerMatches(const char16_t* at, TextView needle) {
  for (size_t j = 1; j + 1 < needle.size(); ++j) {
    if (FoldAscii(at[j]) != FoldAscii(needle[j])) return false;
  }
  return true;
}

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) { return SameFolded(a, b); }
bool EqualsNoCase(TextView a, TextView b) { return SameFolded(a, b); }

std::string LowerAscii(std::string_view text) { return Lowered(text); }
Text LowerAscii(TextView text) { return Lowered(text); }

size_t FindNoCase(TextView haystack, TextView needle, size_t from) {
  const size_t n = needle.size();
  if (from > haystack.size()) return TextView::npos;
  if (n == 0) return from;
  if (haystack.size() - from < n) return TextView::npos;

  // Candidates are the positions whose first and last units both match the
  // needle's, tested eight positions at a time; only those are compared in
  // full. Or-ing 0x20 folds a unit onto a lower-case letter exactly when it
  // is that letter in either case, so a letter is matched with one compare.
  const char16_t first = FoldAscii(needle.front());
  const char16_t last = FoldAscii(needle.back());
  const Lanes first_fold = Splat(IsLowerLetter(first) ? 0x20 : 0);
  const Lanes last_fold = Splat(IsLowerLetter(last) ? 0x20 : 0);
  const Lanes first_lanes = Splat(first);
  const Lanes last_lanes = Splat(last);

  const char16_t* data = haystack.data();
  const size_t end = haystack.size() - n + 1;  // one past the last candidate
  size_t i = from;
  for (; i + kLanes <= end; i += kLanes) {
    const Lanes hits = ((Load(data + i) | first_fold) == first_lanes) &
                       ((Load(data + i + n - 1) | last_fold) == last_lanes);
    if (!AnySet(hits)) continue;
    for (size_t lane = 0; lane < kLanes; ++lane) {
      if (hits[lane] && InnerMatches(data + i + lane, needle)) return i + lane;
    }
  }
  for (; i < end; ++i) {
    if (FoldAscii(data[i]) == first && FoldAscii(data[i + n - 1]) == last &&
        InnerMatches(data + i, needle)) {
      return i;
    }
  }
  return TextView::npos;
}

}  // namespace qnagent::automation
