// The standard streams on Windows: UTF-16 to a console, UTF-8 bytes
// elsewhere.
#include <windows.h>

#include <string>

#include "automation/wipe.h"
#include "cli/console_windows.h"
#include "qnagent/text.h"

namespace qnagent::cli {
namespace {

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

// How many bytes at the end of `text` start a UTF-8 sequence that is not
// complete yet: they wait for the next write.
size_t IncompleteTail(const std::string& text) {
  for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto c = static_cast<unsigned char>(text[text.size() - back]);
    if ((c & 0xC0) == 0x80) continue;
    const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

}  // namespace

ConsoleOutput::ConsoleOutput(StandardStream stream)
    : handle_(
          GetStdHandle(stream == StandardStream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE)),
      console_(IsConsole(handle_)) {}

ConsoleOutput::~ConsoleOutput() { Flush(); }

ConsoleOutput::int_type ConsoleOutput::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  pending_.push_back(traits_type::to_char_type(c));
  // Lines reach a console as they are written; a pipe gets larger pieces.
  if ((console_ && c == '\n') || pending_.size() >= 4096) {
    if (!Flush()) return traits_type::eof();
  }
  return c;
}

int ConsoleOutput::sync() { return Flush() ? 0 : -1; }

bool ConsoleOutput::Flush() {
  if (pending_.empty()) return true;
  if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE) return false;
  if (!console_) {
    size_t at = 0;
    while (at < pending_.size()) {
      DWORD written = 0;
      if (!WriteFile(handle_, pending_.data() + at, static_cast<DWORD>(pending_.size() - at),
                     &written, nullptr) ||
          written == 0) {
        return false;
      }
      at += written;
    }
    pending_.clear();
    return true;
  }
  const size_t tail = IncompleteTail(pending_);
  const Text wide = FromUtf8(std::string_view(pending_).substr(0, pending_.size() - tail));
  size_t at = 0;
  while (at < wide.size()) {
    DWORD written = 0;
    if (!WriteConsoleW(handle_, wide.data() + at, static_cast<DWORD>(wide.size() - at), &written,
                       nullptr) ||
        written == 0) {
      return false;
    }
    at += written;
  }
  pending_.erase(0, pending_.size() - tail);
  return true;
}

ConsoleInput::ConsoleInput() : handle_(GetStdHandle(STD_INPUT_HANDLE)) {}

ConsoleInput::~ConsoleInput() { automation::WipeBytes(bytes_, sizeof bytes_); }

ConsoleInput::int_type ConsoleInput::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  wchar_t units[2] = {};
  DWORD got = 0;
  if (!ReadConsoleW(handle_, units, 1, &got, nullptr) || got == 0) return traits_type::eof();
  // Ctrl-Z at the start of a line is the console's end of input.
  if (units[0] == 0x1A) return traits_type::eof();
  DWORD count = 1;
  if (units[0] >= 0xD800 && units[0] <= 0xDBFF &&
      ReadConsoleW(handle_, units + 1, 1, &got, nullptr) && got == 1) {
    count = 2;
  }
  std::string utf8 = ToUtf8(TextView(reinterpret_cast<const char16_t*>(units), count));
  const size_t size = utf8.size() < sizeof bytes_ ? utf8.size() : sizeof bytes_;
  for (size_t i = 0; i < size; ++i) bytes_[i] = utf8[i];
  automation::WipeBytes(utf8.data(), utf8.size());
  automation::WipeBytes(units, sizeof units);
  setg(bytes_, bytes_, bytes_ + size);
  return traits_type::to_int_type(bytes_[0]);
}

}  // namespace qnagent::cli
