#include "cli/server_text.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace qnagent::cli {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

size_t FindNoCase(std::string_view text, std::string_view word, size_t from = 0) {
  const auto found = std::search(
      text.begin() + static_cast<std::ptrdiff_t>(std::min(from, text.size())), text.end(),
      word.begin(), word.end(), [](char a, char b) { return Lower(a) == Lower(b); });
  return found == text.end() ? std::string_view::npos : static_cast<size_t>(found - text.begin());
}

bool LooksLikeHtml(std::string_view text) {
  for (const char* mark : {"<html", "<!doctype html", "<head", "<body", "<title"}) {
    if (FindNoCase(text, mark) != std::string_view::npos) return true;
  }
  return false;
}

// The five entities every page uses; others stay as written.
std::string Decoded(std::string_view text) {
  constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    bool replaced = false;
    for (const auto& [entity, c] : kEntities) {
      if (text.substr(i, entity.size()) == entity) {
        decoded += c;
        i += entity.size() - 1;
        replaced = true;
        break;
      }
    }
    if (!replaced) decoded += text[i];
  }
  return decoded;
}

// Runs of blanks, tabs and line ends as one blank, none at either end.
std::string Collapsed(std::string_view text) {
  std::string collapsed;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
    if (!blank) {
      collapsed += c;
    } else if (!collapsed.empty() && collapsed.back() != ' ') {
      collapsed += ' ';
    }
  }
  if (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
  return collapsed;
}

std::optional<std::string> Title(std::string_view page) {
  const size_t open = FindNoCase(page, "<title");
  if (open == std::string_view::npos) return std::nullopt;
  const size_t start = page.find('>', open);
  if (start == std::string_view::npos) return std::nullopt;
  const size_t end = FindNoCase(page, "</title", start);
  std::string title = Collapsed(Decoded(page.substr(start + 1, end - start - 1)));
  if (title.empty()) return std::nullopt;
  return title;
}

// The first line of the page's text with its tags, scripts and styles left
// out.
std::string FirstLineOfText(std::string_view page) {
  std::string text;
  for (size_t i = 0; i < page.size(); ++i) {
    if (page[i] != '<') {
      text += page[i];
      continue;
    }
    for (const char* skipped : {"script", "style"}) {
      if (FindNoCase(page.substr(i + 1, 6), skipped) == 0) {
        const size_t end = FindNoCase(page, std::string("</") + skipped, i);
        i = end == std::string_view::npos ? page.size() : end;
        break;
      }
    }
    const size_t close = page.find('>', i);
    if (close == std::string_view::npos) break;
    // A tag may stand between two words.
    text += '\n';
    i = close;
  }
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    std::string line = Collapsed(Decoded(std::string_view(text).substr(start, end - start)));
    if (!line.empty()) return line;
    start = end + 1;
  }
  return "";
}

}  // namespace

std::string ShortServerText(std::string_view text, size_t most) {
  std::string shown(text);
  if (LooksLikeHtml(text)) shown = Title(text).value_or(FirstLineOfText(text));
  size_t characters = 0;
  for (size_t i = 0; i < shown.size(); ++i) {
    if ((static_cast<unsigned char>(shown[i]) & 0xC0) == 0x80) continue;
    if (characters++ == most) return shown.substr(0, i) + "\xE2\x80\xA6";
  }
  return shown;
}

}  // namespace qnagent::cli
