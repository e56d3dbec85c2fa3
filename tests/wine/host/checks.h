#ifndef QNAGENT_TESTS_WINE_HOST_CHECKS_H_
#define QNAGENT_TESTS_WINE_HOST_CHECKS_H_

// The report every Windows test program writes, one line per check:
//   ok - NAME
//   not ok - NAME: DETAIL
// and last "done N passed, M failed". scripts/test-wine counts the lines; a
// program that dies before "done" counts as failed.

#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace qnagent::wine_tests {

class Checks {
 public:
  // Records one check; `detail` says what was seen when it fails.
  bool Check(bool passed, const std::string& name, const std::string& detail = "") {
    if (passed) {
      ++passed_;
      std::printf("ok - %s\n", name.c_str());
    } else {
      ++failed_;
      std::printf("not ok - %s%s%s\n", name.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    }
    std::fflush(stdout);
    return passed;
  }

  // Prints the summary; returns the exit code.
  int Finish() {
    std::printf("done %d passed, %d failed\n", passed_, failed_);
    std::fflush(stdout);
    return failed_ == 0 ? 0 : 1;
  }

 private:
  int passed_ = 0;
  int failed_ = 0;
};

// True when the program was given `count` arguments; otherwise prints
// `usage` to standard error (the program then ends with status 2).
inline bool ArgumentsAre(int argc, int count, const char* usage) {
  if (argc == count + 1) return true;
  std::fprintf(stderr, "usage: %s\n", usage);
  return false;
}

// "0x800A0005".
inline std::string HexResult(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

// UTF-8 of a wide text, for reports.
inline std::string Narrow(const wchar_t* text, int length = -1) {
  if (text == nullptr) return "(null)";
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  if (length < 0 && !out.empty()) out.pop_back();
  return out;
}

inline std::string Narrow(const std::wstring& text) {
  return Narrow(text.c_str(), static_cast<int>(text.size()));
}

// The wide text of UTF-8 `text`, such as a program argument.
inline std::wstring Widen(const char* text) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (length <= 0) return {};
  std::wstring out(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), length);
  out.pop_back();
  return out;
}

}  // namespace qnagent::wine_tests

#endif  // QNAGENT_TESTS_WINE_HOST_CHECKS_H_
