// profile_check: "config.ini" as the settings file component and the Windows
// profile API (GetPrivateProfileStringW / WritePrivateProfileStringW) both
// see it, case by case: each side writes, and both read the same values.
// Run with the ANSI code page 936 (LC_ALL=zh_CN.GBK for Wine), so that files
// without a byte order mark hold Chinese text in that code page.
//
//   profile_check WORK-FOLDER
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/checks.h"
#include "outside/settings_file/settings_file.h"
#include "outside/text/wide_text.h"
#include "qnagent/automation_error.h"
#include "support/hex.h"

namespace qnagent::wine_tests {
namespace {

Checks checks;
std::wstring work;
int file_count = 0;

Text FromWide(const std::wstring& text) { return Text(text.begin(), text.end()); }

// A fresh file for each case: the profile API keeps recently used files
// cached, so no case sees another's.
std::wstring NewFile() { return work + L"\\case" + std::to_wstring(++file_count) + L".ini"; }

std::string Bytes(const std::wstring& path) {
  std::string bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(missing)";
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

void PutBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

// The first bytes of the file at `path` in hex, for reports.
std::string HexOf(const std::wstring& path) { return testing::ToHex(Bytes(path).substr(0, 48)); }

std::wstring ProfileRead(const std::wstring& path, const wchar_t* key) {
  // Drop the profile API's cached copy first: the component may have
  // replaced the file since the API last read it.
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, path.c_str());
  wchar_t buffer[512];
  GetPrivateProfileStringW(L"Profile", key, L"<default>", buffer, 512, path.c_str());
  return buffer;
}

void ProfileWrite(const std::wstring& path, const wchar_t* key, const std::wstring& value) {
  WritePrivateProfileStringW(L"Profile", key, value.c_str(), path.c_str());
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, path.c_str());
}

std::shared_ptr<outside::SettingsFile> Ours(const std::wstring& path) {
  auto file = outside::NewSettingsFile();
  file->SetPath(FromWide(path));
  return file;
}

std::wstring OurRead(const std::wstring& path, const wchar_t* key) {
  try {
    return outside::WideString(Ours(path)->ReadValue(u"Profile", FromWide(key), u"<default>"));
  } catch (const AutomationError& error) {
    return L"<error " + std::to_wstring(error.number()) + L">";
  }
}

// Whether writing succeeded; the error text otherwise.
std::string OurWrite(const std::wstring& path, const wchar_t* key, const std::wstring& value) {
  try {
    Ours(path)->WriteValue(u"Profile", FromWide(key), FromWide(value));
    return "";
  } catch (const AutomationError& error) {
    return std::to_string(error.number()) + " " + ToUtf8(error.description());
  }
}

// Both readers give `expected` for `key`.
void BothRead(const std::string& name, const std::wstring& path, const wchar_t* key,
              const std::wstring& expected) {
  const std::wstring ours = OurRead(path, key);
  const std::wstring theirs = ProfileRead(path, key);
  checks.Check(ours == expected && theirs == expected, name,
               "component read \"" + Narrow(ours) + "\", profile API \"" + Narrow(theirs) +
                   "\", expected \"" + Narrow(expected) + "\"; file " + HexOf(path));
}

const std::wstring kZhangSan = L"\u5f20\u4e09";       // in code page 936
const std::wstring kLiSi = L"\u674e\u56db";           // in code page 936
const std::wstring kBeyond936 = L"\U0001F600\uD55C";  // an emoji and a Hangul syllable

void ProfileApiWritesComponentReads() {
  const std::wstring path = NewFile();
  ProfileWrite(path, L"LastUserName", kZhangSan);
  checks.Check(Bytes(path).find("\xD5\xC5\xC8\xFD") != std::string::npos,
               "the profile API writes a new file in code page 936", HexOf(path));
  BothRead("a value the profile API wrote in code page 936 reads alike", path, L"LastUserName",
           kZhangSan);

  struct Case {
    const char* name;
    std::wstring written;
    std::wstring read;
  };
  const Case cases[] = {
      {"double quotes", L"\"quoted value\"", L"quoted value"},
      {"single quotes", L"'single'", L"single"},
      {"quotes inside", L"a\"b\"c", L"a\"b\"c"},
      {"a quote at one end only", L"\"open", L"\"open"},
      {"leading blanks", L"   lead", L"lead"},
  };
  for (const Case& c : cases) {
    const std::wstring file = NewFile();
    ProfileWrite(file, L"DefaultAccount", c.written);
    BothRead(std::string("a value the profile API wrote with ") + c.name + " reads alike", file,
             L"DefaultAccount", c.read);
  }
}

void ComponentWritesProfileApiReads() {
  const std::wstring path = NewFile();
  const std::string error = OurWrite(path, L"LastUserName", kZhangSan);
  checks.Check(error.empty() && Bytes(path).starts_with("\xFF\xFE"),
               "the component makes a new file UTF-16LE with a byte order mark",
               error + " " + HexOf(path));
  BothRead("Chinese text the component wrote in a new file reads alike", path, L"LastUserName",
           kZhangSan);
  OurWrite(path, L"DefaultAccount", kBeyond936);
  BothRead("text beyond code page 936 in the component's new file reads alike", path,
           L"DefaultAccount", kBeyond936);

  struct Case {
    const char* name;
    std::wstring value;
  };
  const Case cases[] = {
      {"double quotes", L"\"abc\""},
      {"single quotes", L"'x'"},
      {"only two quotes", L"\"\""},
      {"one quote", L"\""},
      {"blanks at both ends", L" v "},
      {"a quote and a blank", L"\" a"},
      {"nothing", L""},
      {"plain text", L"plain"},
  };
  for (const Case& c : cases) {
    const std::wstring file = NewFile();
    const std::string written = OurWrite(file, L"DefaultAccount", c.value);
    checks.Check(written.empty(), std::string("the component writes a value with ") + c.name,
                 written);
    BothRead(std::string("a value with ") + c.name + " the component wrote reads back as given",
             file, L"DefaultAccount", c.value);
    // The profile API rewriting the file keeps the component's line as it is.
    ProfileWrite(file, L"ServerUri", L"https://other");
    BothRead(std::string("a value with ") + c.name + " survives the profile API's rewrite", file,
             L"DefaultAccount", c.value);
  }
}

// A file the profile API wrote in the ANSI code page stays in it while the
// new text fits, and becomes UTF-16LE when it does not; every other line is
// kept.
void ComponentEditsAnAnsiFile() {
  const std::string gbk_zhang_san = "\xD5\xC5\xC8\xFD";
  const std::string original = "; \xD7\xA2\xCA\xCD " + gbk_zhang_san +
                               "\r\n[Profile]\r\nLastUserName=" + gbk_zhang_san +
                               "\r\nSSOUrl=https://sso\r\n";
  const std::wstring path = NewFile();
  PutBytes(path, original);
  std::string error = OurWrite(path, L"SSOUrl", kLiSi);
  const std::string expected = "; \xD7\xA2\xCA\xCD " + gbk_zhang_san +
                               "\r\n[Profile]\r\nLastUserName=" + gbk_zhang_san +
                               "\r\nSSOUrl=\xC0\xEE\xCB\xC4\r\n";
  checks.Check(error.empty() && Bytes(path) == expected,
               "text that fits code page 936 is written in it, every other byte kept",
               error + " " + HexOf(path));
  BothRead("the edited code page 936 file reads alike", path, L"SSOUrl", kLiSi);
  BothRead("its other lines read alike", path, L"LastUserName", kZhangSan);

  error = OurWrite(path, L"DefaultAccount", kBeyond936);
  checks.Check(error.empty() && Bytes(path).starts_with("\xFF\xFE"),
               "text beyond code page 936 turns the file into UTF-16LE with a byte order mark",
               error + " " + HexOf(path));
  BothRead("the value beyond code page 936 reads alike", path, L"DefaultAccount", kBeyond936);
  BothRead("the lines kept from the code page 936 file read alike", path, L"LastUserName",
           kZhangSan);
  BothRead("the value written before the change reads alike", path, L"SSOUrl", kLiSi);
}

void ComponentRefusesAFileNotValidInTheCodePage() {
  // 0x81 0x20: a lead byte of code page 936 without its trail byte.
  const std::string broken = "[Profile]\r\nLastUserName=\x81 x\r\n";
  const std::wstring path = NewFile();
  PutBytes(path, broken);
  const std::string error = OurWrite(path, L"SSOUrl", L"https://new");
  checks.Check(error.starts_with("1103 cannot write ") && Bytes(path) == broken,
               "a file not valid in code page 936 is refused and left as it was", error);
}

}  // namespace
}  // namespace qnagent::wine_tests

int main(int argc, char** argv) {
  using namespace qnagent::wine_tests;
  if (!ArgumentsAre(argc, 1, "profile_check WORK-FOLDER")) return 2;
  work = Widen(argv[1]);
  CreateDirectoryW(work.c_str(), nullptr);
  if (!checks.Check(GetACP() == 936, "the ANSI code page is 936",
                    "it is " + std::to_string(GetACP()) + "; run with LC_ALL=zh_CN.GBK")) {
    return checks.Finish();
  }
  ProfileApiWritesComponentReads();
  ComponentWritesProfileApiReads();
  ComponentEditsAnAnsiFile();
  ComponentRefusesAFileNotValidInTheCodePage();
  return checks.Finish();
}
