#include "cli/status_line.h"

#include "cli/control_characters.h"

namespace qnagent::cli {
namespace {

// A wrapped line could not be rewritten in place: the line stays narrower
// than the narrowest terminal in common use.
constexpr size_t kMostColumns = 79;

bool StartsCodePoint(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// `text` cut to `most` code points, the cut marked with "…". Wide
// characters count one: a line of them may wrap, which only leaves a stale
// row behind.
std::string Fitted(const std::string& text, size_t most, size_t& columns) {
  columns = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!StartsCodePoint(text[i])) continue;
    if (columns == most - 1) {
      size_t rest = 0;
      for (size_t j = i; j < text.size(); ++j) rest += StartsCodePoint(text[j]) ? 1 : 0;
      if (rest > 1) {
        ++columns;
        return text.substr(0, i) + "\xE2\x80\xA6";
      }
    }
    ++columns;
  }
  return text;
}

}  // namespace

void StatusLine::Show(const std::string& text) {
  base_ = text;
  ShowStep("");
}

void StatusLine::ShowStep(std::string_view step) {
  if (!enabled_) return;
  size_t columns = 0;
  const std::string shown = Fitted(OneLine(step.empty() ? base_ : base_ + " " + std::string(step)),
                                   kMostColumns, columns);
  err_ << '\r' << shown;
  if (columns < shown_) err_ << std::string(shown_ - columns, ' ');
  shown_ = std::max(columns, shown_);
  err_ << std::flush;
}

void StatusLine::Clear() {
  if (!enabled_ || shown_ == 0) return;
  err_ << '\r' << std::string(shown_, ' ') << '\r' << std::flush;
  shown_ = 0;
}

std::string HostOf(std::string_view url) {
  if (const size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
  }
  url = url.substr(0, url.find_first_of("/?#"));
  if (const size_t at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  return std::string(url);
}

}  // namespace qnagent::cli
