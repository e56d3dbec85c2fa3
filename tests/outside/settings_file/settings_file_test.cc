#include "outside/settings_file/settings_file.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/raised_error.h"
#include "support/temp_folder.h"

namespace qnagent::outside {
namespace {

namespace fs = std::filesystem;

enum class Form { kUtf8, kUtf8Bom, kUtf16Le, kUtf16Be };

// The bytes a file in `form` holds for `text`.
std::string Encoded(Form form, const Text& text) {
  switch (form) {
    case Form::kUtf8:
      return ToUtf8(text);
    case Form::kUtf8Bom:
      return "\xEF\xBB\xBF" + ToUtf8(text);
    case Form::kUtf16Le:
    case Form::kUtf16Be: {
      const bool little = form == Form::kUtf16Le;
      std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
      for (const char16_t unit : text) {
        const char low = static_cast<char>(unit & 0xFF);
        const char high = static_cast<char>(unit >> 8);
        bytes += little ? low : high;
        bytes += little ? high : low;
      }
      return bytes;
    }
  }
  return {};
}

using testing::Child;
using testing::FinishChild;

// A child running `body` (see support/child_process.h). With `unprivileged`,
// a child of root first becomes user "nobody": root ignores file permissions,
// so only then do read-only folders and files bind it.
Child Start(const std::function<std::string()>& body, bool unprivileged = false) {
  return testing::StartChild([&body, unprivileged]() -> std::string {
    if (unprivileged && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
      return "cannot become nobody";
    }
    return body();
  });
}

std::string InChild(const std::function<std::string()>& body, bool unprivileged = false) {
  return FinishChild(Start(body, unprivileged));
}

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempFolder("settings-file");
    // Reachable by the unprivileged children of the permission tests.
    fs::permissions(dir_, fs::perms(0755));
    path_ = FromUtf8((dir_ / "config.ini").string());
    settings_ = NewSettingsFile();
    settings_->SetPath(path_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Put(const std::string& bytes) const { PutAt(path_, bytes); }
  static void PutAt(const Text& path, const std::string& bytes) {
    testing::WriteBytes(ToUtf8(path), bytes);
  }
  std::string Get() const { return testing::ReadBytes(ToUtf8(path_)); }
  std::vector<std::string> Entries() const { return testing::FolderEntries(dir_); }
  Text Read(const Text& section, const Text& key) {
    return settings_->ReadValue(section, key, u"<default>");
  }

  fs::path dir_;
  Text path_;
  std::shared_ptr<SettingsFile> settings_;
};

TEST_F(SettingsFileTest, ReadsValuesAsStored) {
  Put(
      ToUtf8(u"; settings written by hand\r\n"
             u"Orphan=above every section\r\n"
             u"[Profile]\r\n"
             u"ServerUri=https://one.example\r\n"
             u"  LastUserName \t=  张三  \r\n"
             u";RememberPassword=True\r\n"
             u"  #DisableCallCenter=True\r\n"
             u"Formula=a=b;c # not a comment\r\n"
             u"Empty=\r\n"
             u"a line without an equals sign\r\n"
             u"ServerUri=second\r\n"
             u"[version] ; trailing words\r\n"
             u"CurrVersion=12\r\n"
             u"[Other]\r\n"
             u"RememberPassword=True\r\n"
             u"[Profile]\r\n"
             u"PatchUrl=in a repeated section\r\n"));
  struct Case {
    Text section;
    Text key;
    Text expected;
  };
  const Case cases[] = {
      {u"Profile", u"ServerUri", u"https://one.example"},  // the first of two
      {u"PROFILE", u"serveruri", u"https://one.example"},
      {u" Profile\t", u" ServerUri ", u"https://one.example"},
      {u"Profile", u"LastUserName", u"张三"},
      {u"Profile", u"RememberPassword", u"<default>"},  // commented out here
      {u"Profile", u"DisableCallCenter", u"<default>"},
      {u"Profile", u"Formula", u"a=b;c # not a comment"},
      {u"Profile", u"Empty", u""},
      {u"Profile", u"a line without an equals sign", u"<default>"},
      {u"Profile", u"PatchUrl", u"<default>"},
      {u"Profile", u"Orphan", u"<default>"},
      {u"Version", u"CurrVersion", u"12"},
      {u"Other", u"RememberPassword", u"True"},
      {u"Missing", u"ServerUri", u"<default>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.section + u"/" + c.key));
    EXPECT_EQ(Read(c.section, c.key), c.expected);
  }
}

TEST_F(SettingsFileTest, MissingFileReadsDefaultsAndReadingCreatesNothing) {
  EXPECT_EQ(Read(u"Profile", u"SSOUrl"), u"<default>");
  EXPECT_EQ(settings_->ReadValue(u"Profile", u"ShowWhatNew", u"True"), u"True");
  EXPECT_TRUE(Entries().empty());
}

TEST_F(SettingsFileTest, EveryCallReadsTheFile) {
  Put("[Profile]\nSSOUrl=https://first\n");
  EXPECT_EQ(Read(u"Profile", u"SSOUrl"), u"https://first");
  Put("[Profile]\nSSOUrl=https://second\n");
  EXPECT_EQ(Read(u"Profile", u"SSOUrl"), u"https://second");
  // Each read answers from the file as it is then, whatever the read
  // before it asked and found: same bytes or a change of one byte, the same
  // names or others.
  struct Step {
    const char* bytes;
    const char16_t* section;
    const char16_t* key;
    const char16_t* expected;
  };
  const Step steps[] = {
      {"[Profile]\nSSOUrl=https://aaaa\nCrmUrl=x\n", u"Profile", u"SSOUrl", u"https://aaaa"},
      {"[Profile]\nSSOUrl=https://aaaa\nCrmUrl=x\n", u"Profile", u"SSOUrl", u"https://aaaa"},
      {"[Profile]\nSSOUrl=https://aaab\nCrmUrl=x\n", u"Profile", u"SSOUrl", u"https://aaab"},
      {"[Profile]\nSSOUrl=https://aaab\nCrmUrl=x\n", u"Profile", u"CrmUrl", u"x"},
      {"[Profile]\nSSOUrl=https://aaab\nCrmUrl=x\n", u"Other", u"CrmUrl", u"<default>"},
      {"[Profile]\nSSOUrl=https://aaab\nCrmUrl=x\n", u"Profile", u"Missing", u"<default>"},
      {"[Profile]\nSSOUrl=https://aaab\nCrmUrl=x\n", u"Profile", u"SSOUrl", u"https://aaab"},
      {"[Profile]\nSSOUrl=https://aaab\n", u"Profile", u"CrmUrl", u"<default>"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.bytes);
    Put(step.bytes);
    EXPECT_EQ(Read(step.section, step.key), step.expected);
  }
  // A default for a missing key is the one given with each call.
  EXPECT_EQ(settings_->ReadValue(u"Profile", u"CrmUrl", u"given"), u"given");
  Put("[Profile]\nSSOUrl=https://second\n");
  auto other = NewSettingsFile();
  other->SetPath(path_);
  other->WriteValue(u"Profile", u"SSOUrl", u"https://third");
  EXPECT_EQ(Read(u"Profile", u"SSOUrl"), u"https://third");
}

// Each encoding and line ending is read, and a write keeps both as well as
// every other byte.
TEST_F(SettingsFileTest, EncodingAndLineEndingsSurviveWrites) {
  for (const Form form : {Form::kUtf8, Form::kUtf8Bom, Form::kUtf16Le, Form::kUtf16Be}) {
    for (const Text eol : {u"\n", u"\r\n"}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(form)) + (eol.size() == 2 ? " CRLF" : " LF"));
      Put(Encoded(form, u"[Profile]" + eol + u"LastUserName=张三" + eol + u"; 注释 ;" + eol));
      EXPECT_EQ(Read(u"Profile", u"LastUserName"), u"张三");
      settings_->WriteValue(u"Profile", u"LastUserName", u"李四");
      settings_->WriteValue(u"Profile", u"ServiceUrl", u"http://服务");
      settings_->WriteValue(u"Version", u"CurrVersion", u"7");
      EXPECT_EQ(Get(), Encoded(form, u"[Profile]" + eol + u"LastUserName=李四" + eol +
                                         u"ServiceUrl=http://服务" + eol + u"; 注释 ;" + eol +
                                         u"[Version]" + eol + u"CurrVersion=7" + eol));
      EXPECT_EQ(Read(u"Profile", u"ServiceUrl"), u"http://服务");
    }
  }
}

// A file that is not valid in its own encoding reads as well as it can, but
// a write never rewrites it: it fails naming the file and the fault, and the
// file stays byte for byte as it was.
TEST_F(SettingsFileTest, AFileNotValidInItsEncodingIsNeverRewritten) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string fault;
  };
  const auto utf16 = [](const char16_t* text, bool little) {
    std::string bytes;
    for (const char16_t* c = text; *c; ++c) {
      bytes += little ? static_cast<char>(*c & 0xFF) : static_cast<char>(*c >> 8);
      bytes += little ? static_cast<char>(*c >> 8) : static_cast<char>(*c & 0xFF);
    }
    return bytes;
  };
  const auto utf32le = [](const char* text) {
    std::string bytes = std::string("\xFF\xFE\0\0", 4);
    for (const char* c = text; *c; ++c) bytes += std::string(1, *c) + std::string(3, '\0');
    return bytes;
  };
  const std::string not_utf8 = "it is not valid UTF-8 text";
  const std::string nul = "it holds NUL characters (UTF-16 or UTF-32 without a byte order mark?)";
  const Case cases[] = {
      {"a legacy code page", "[Profile]\r\nNote=\xD6\xD0\xCE\xC4\r\nSSOUrl=https://old\r\n",
       not_utf8},
      {"UTF-8 with a mark", "\xEF\xBB\xBF[Profile]\nNote=\xC3\x28\n", not_utf8},
      {"an overlong form", "[Profile]\nNote=\xC0\xAF\n", not_utf8},
      {"UTF-16LE without a mark", utf16(u"[Profile]\r\nSSOUrl=https://old\r\n", true), nul},
      {"UTF-16BE without a mark", utf16(u"[Profile]\r\nSSOUrl=https://old\r\n", false), nul},
      {"UTF-32LE with its mark", utf32le("[Profile]\r\nSSOUrl=x\r\n"), nul},
      {"UTF-32BE with its mark", std::string("\0\0\xFE\xFF\0\0\0[", 8), nul},
      {"lines ending in CR alone", "[Profile]\rSSOUrl=https://old\r",
       "it has lines that end in CR alone"},
      {"UTF-16 cut in half", "\xFF\xFE" + utf16(u"[Profile]\r\n", true) + "x",
       "it ends in half a UTF-16 character"},
      {"an unpaired surrogate", "\xFF\xFE" + utf16(u"[Profile]\r\nNote=\xD800!\r\n", true),
       "it holds unpaired UTF-16 surrogates"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(c.bytes);
    const auto error =
        testing::RaisedBy([&] { settings_->WriteValue(u"Profile", u"SSOUrl", u"https://new"); });
    ASSERT_TRUE(error) << "written";
    EXPECT_EQ(error->number(), static_cast<int32_t>(SettingsFailure::kNotText));
    EXPECT_EQ(ToUtf8(error->description()), "cannot write " + ToUtf8(path_) + ": " + c.fault);
    EXPECT_EQ(Get(), c.bytes);
  }
  // Reading such a file still gives what can be read.
  Put(cases[0].bytes);
  EXPECT_EQ(Read(u"Profile", u"Note"), u"\uFFFD\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(Read(u"Profile", u"SSOUrl"), u"https://old");
}

// One pair of enclosing quotes is not part of a stored value, as the
// Windows profile API reads it; a value that reading would change is
// written so that it reads back as given.
TEST_F(SettingsFileTest, EnclosingQuotesAreDroppedOnReadAndKeptThroughWrites) {
  struct Stored {
    const char* line;
    const char16_t* value;
  };
  for (const Stored& c :
       {Stored{"K=\"abc\"", u"abc"}, Stored{"K='abc'", u"abc"}, Stored{"K = \"a b\"  ", u"a b"},
        Stored{"K=\"a\"b\"", u"a\"b"}, Stored{"K=\"\"", u""}, Stored{"K=\"", u"\""},
        Stored{"K=\"a'", u"\"a'"}, Stored{"K=a\"", u"a\""}, Stored{"K=\"\"x\"\"", u"\"x\""}}) {
    SCOPED_TRACE(c.line);
    Put(std::string("[S]\r\n") + c.line + "\r\n");
    EXPECT_EQ(Read(u"S", u"K"), c.value);
  }
  struct Written {
    const char16_t* value;
    const char* line;
  };
  for (const Written& c : {Written{u"plain", "K=plain"}, Written{u"\"abc\"", "K=\"\"abc\"\""},
                           Written{u"'x'", "K=\"'x'\""}, Written{u"\"\"", "K=\"\"\"\""},
                           Written{u" lead", "K=\" lead\""}, Written{u"trail\t", "K=\"trail\t\""},
                           Written{u"\"", "K=\""}, Written{u"a\"b", "K=a\"b"},
                           Written{u"\"open", "K=\"open"}, Written{u"", "K="}}) {
    SCOPED_TRACE(ToUtf8(c.value));
    fs::remove(dir_ / "config.ini");
    settings_->WriteValue(u"S", u"K", c.value);
    EXPECT_EQ(Get(), std::string("[S]\r\n") + c.line + "\r\n");
    EXPECT_EQ(Read(u"S", u"K"), c.value);
  }
}

TEST_F(SettingsFileTest, WritesChangeOnlyWhatTheyMust) {
  const std::string base =
      "; qnagent settings\n"
      "[Profile]\n"
      "  ServerUri = http://old   \n"
      "LastUserName=bob\n"
      "; about the version\n"
      "\n"
      "[Version]\n"
      "CurrVersion=3\n"
      "\n"
      "# end\n";
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nothing: no file
    Text section;
    Text key;
    Text value;
    std::string after;
  };
  const Case cases[] = {
      {"replacement keeps the line's spelling and blanks", base, u"profile", u"SERVERURI",
       u"http://new",
       "; qnagent settings\n[Profile]\n  ServerUri = http://new\nLastUserName=bob\n"
       "; about the version\n\n[Version]\nCurrVersion=3\n\n# end\n"},
      {"empty value", base, u"Profile", u"LastUserName", u"",
       "; qnagent settings\n[Profile]\n  ServerUri = http://old   \nLastUserName=\n"
       "; about the version\n\n[Version]\nCurrVersion=3\n\n# end\n"},
      {"new key after the section's last key, before its comments", base, u"Profile",
       u"DefaultAccount", u"acct 1",
       "; qnagent settings\n[Profile]\n  ServerUri = http://old   \nLastUserName=bob\n"
       "DefaultAccount=acct 1\n; about the version\n\n[Version]\nCurrVersion=3\n\n# end\n"},
      {"new key before trailing blank lines", base, u"VERSION", u"Build", u"9",
       "; qnagent settings\n[Profile]\n  ServerUri = http://old   \nLastUserName=bob\n"
       "; about the version\n\n[Version]\nCurrVersion=3\nBuild=9\n\n# end\n"},
      {"new section at the end", base, u"Extra", u"Key", u"v", base + "[Extra]\nKey=v\n"},
      {"section without keys takes the key after its header", "[A]\n; note\n[B]\n", u"A", u"k",
       u"v", "[A]\nk=v\n; note\n[B]\n"},
      {"last line without a line ending", "[A]\r\nx=1", u"A", u"y", u"2", "[A]\r\nx=1\r\ny=2\r\n"},
      {"last line cut between CR and LF", "[A]\r\nx=1\r", u"A", u"y", u"2",
       "[A]\r\nx=1\r\ny=2\r\n"},
      {"header without a line ending", "[A]", u"A", u"k", u"v", "[A]\r\nk=v\r\n"},
      {"repeated section: the first one counts", "[A]\nx=1\n[B]\n[a]\nx=2\n", u"A", u"x", u"9",
       "[A]\nx=9\n[B]\n[a]\nx=2\n"},
      {"empty file", "", u"Profile", u"K", u"V", "[Profile]\r\nK=V\r\n"},
      {"missing file", std::nullopt, u"Profile", u"K", u"V", "[Profile]\r\nK=V\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "config.ini");
    if (c.before) Put(*c.before);
    settings_->WriteValue(c.section, c.key, c.value);
    EXPECT_EQ(Get(), c.after);
    EXPECT_EQ(Read(c.section, c.key), c.value);
  }
}

// Blanks around names are not part of them; a value's own blanks are kept
// by storing it in quotes.
TEST_F(SettingsFileTest, BlanksAroundNamesAreNotPartOfThem) {
  settings_->WriteValue(u" New ", u"\tKey ", u" v ");
  EXPECT_EQ(Get(), "[New]\r\nKey=\" v \"\r\n");
  EXPECT_EQ(Read(u"new", u"key"), u" v ");
}

TEST_F(SettingsFileTest, RefusesTextThatWouldAlterTheLineStructure) {
  const std::string before = "[Profile]\r\nSSOUrl=https://sso\r\n";
  Put(before);
  struct Case {
    Text section;
    Text key;
    Text value;
  };
  const Case cases[] = {
      {u"Profile", u"LastUserName", u"bob\r\nSSOUrl=https://evil"},
      {u"Profile", u"LastUserName", u"bob\nx"},
      {u"Profile", u"LastUserName", u"bob\rx"},
      {u"Profile", u"Last\nUserName", u"bob"},
      {u"Pro\r\nfile", u"LastUserName", u"bob"},
      {u"Pro]file", u"LastUserName", u"bob"},
      {u"Profile", u"SSOUrl=https://evil", u"x"},
      {u"Profile", u"", u"x"},
      {u"Profile", u" \t", u"x"},
      {u"Profile", u";Key", u"x"},
      {u"Profile", u" #Key", u"x"},
      {u"Profile", u"[Key", u"x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.section + u"/" + c.key + u"=" + c.value));
    const auto error = testing::RaisedBy([&] { settings_->WriteValue(c.section, c.key, c.value); });
    ASSERT_TRUE(error) << "written";
    EXPECT_EQ(error->number(), static_cast<int32_t>(SettingsFailure::kTextRefused));
    EXPECT_EQ(error->source(), kSettingsFileSource);
    EXPECT_TRUE(error->description().starts_with(u"cannot write " + path_ + u": "))
        << error->what();
  }
  EXPECT_EQ(Get(), before);
  EXPECT_EQ(Entries(), std::vector<std::string>{"config.ini"}) << "the file was locked";
}

TEST_F(SettingsFileTest, WithoutAPathCallsRaise) {
  auto unbound = NewSettingsFile();
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { unbound->ReadValue(u"Profile", u"SSOUrl", u""); },
           [&] { unbound->WriteValue(u"Profile", u"SSOUrl", u"x"); }}) {
    const auto error = testing::RaisedBy(call);
    ASSERT_TRUE(error) << "no error";
    EXPECT_EQ(error->number(), static_cast<int32_t>(SettingsFailure::kFileAccess));
    EXPECT_NE(error->description().find(u"no file path"), Text::npos) << error->what();
  }
}

TEST_F(SettingsFileTest, WriteIntoAMissingFolderRaisesNamingThePath) {
  PutAt(FromUtf8((dir_ / "plain").string()), "x");
  struct Case {
    std::string folder;
    std::string cause;
  };
  for (const Case& c :
       {Case{"missing", "No such file or directory"}, Case{"plain", "Not a directory"}}) {
    SCOPED_TRACE(c.folder);
    const Text path = FromUtf8((dir_ / c.folder / "config.ini").string());
    settings_->SetPath(path);
    EXPECT_EQ(Read(u"Profile", u"SSOUrl"), u"<default>");
    const auto error =
        testing::RaisedBy([&] { settings_->WriteValue(u"Profile", u"SSOUrl", u"x"); });
    ASSERT_TRUE(error) << "written";
    EXPECT_EQ(error->number(), static_cast<int32_t>(SettingsFailure::kFileAccess));
    EXPECT_EQ(ToUtf8(error->description()), "cannot lock " + ToUtf8(path) + ": " + c.cause);
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{"plain"});
}

TEST_F(SettingsFileTest, ReadOfAFolderRaisesNamingThePath) {
  fs::create_directory(dir_ / "config.ini");
  const auto error = testing::RaisedBy([&] { Read(u"Profile", u"SSOUrl"); });
  ASSERT_TRUE(error) << "read";
  EXPECT_EQ(error->number(), static_cast<int32_t>(SettingsFailure::kFileAccess));
  EXPECT_EQ(error->description(), u"cannot read " + path_ + u": Is a directory");
}

// The tests run as root, whom permissions do not stop, so each write is tried
// by a child process running as user "nobody", as the component runs for an
// ordinary user. Reading still works there; writing raises and changes
// nothing.
TEST_F(SettingsFileTest, ReadOnlyFolderOrFileRefusesWrites) {
  struct Case {
    const char* name;
    fs::perms folder;
    bool lock_file_present;
    fs::perms file;
    const char* action;
  };
  const Case cases[] = {
      {"read-only folder", fs::perms(0555), false, fs::perms(0644), "lock"},
      {"read-only folder with a lock file", fs::perms(0555), true, fs::perms(0644), "write"},
      {"read-only file", fs::perms(0755), false, fs::perms(0444), "write"},
  };
  const std::string content = "[Profile]\nSSOUrl=https://sso\n";
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_ / ("case" + std::to_string(index++));
    fs::create_directory(folder);
    const Text path = FromUtf8((folder / "config.ini").string());
    PutAt(path, content);
    if (c.lock_file_present) PutAt(path + u".lock", "");
    // Owned by the child's user, so that only the permissions under test
    // stand in its way.
    if (geteuid() == 0) {
      ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
      for (const auto& entry : fs::directory_iterator(folder)) {
        ASSERT_EQ(chown(entry.path().c_str(), 65534, 65534), 0);
      }
    }
    fs::permissions(folder / "config.ini", c.file);
    fs::permissions(folder, c.folder);
    const std::string result = InChild(
        [&] {
          auto settings = NewSettingsFile();
          settings->SetPath(path);
          std::string report = ToUtf8(settings->ReadValue(u"Profile", u"SSOUrl", u"")) + "|";
          try {
            settings->WriteValue(u"Profile", u"SSOUrl", u"https://changed");
            return report + "written";
          } catch (const AutomationError& error) {
            return report + std::to_string(error.number()) + "|" + ToUtf8(error.description());
          }
        },
        /*unprivileged=*/true);
    EXPECT_EQ(result, "https://sso|1101|cannot " + std::string(c.action) + " " + ToUtf8(path) +
                          ": Permission denied");
    fs::permissions(folder, fs::perms(0755));
    EXPECT_EQ(testing::ReadBytes(folder / "config.ini"), content);
  }
}

constexpr int kCrashKeys = 5;

std::string CrashFile(const std::array<int, kCrashKeys>& values) {
  std::string text = "; kept through every crash\r\n[Profile]\r\n";
  for (int i = 0; i < kCrashKeys; ++i) {
    text += "K" + std::to_string(i) + "=" + std::to_string(values[i]) + "\r\n";
  }
  return text + "\r\n[Other]\r\nKeep=this\r\n";
}

Text CrashKey(int i) { return u"K" + FromUtf8(std::to_string(i)); }

// Whether `seconds` have passed since `start`.
bool Passed(std::chrono::steady_clock::time_point start, double seconds) {
  return std::chrono::steady_clock::now() - start >= std::chrono::duration<double>(seconds);
}

// A writer is killed at random moments, many of them inside a write. The
// rounds write K0..K4 in order, so every state the file may be found in is a
// whole file whose keys read r..r, r-1..r-1 for some round r. Killing a
// process does not lose the page cache, so this shows that a write is never
// seen half done; the fsyncs that extend this to a power loss are not
// exercised here.
TEST_F(SettingsFileTest, AKilledWriterLeavesTheOldOrTheNewFile) {
  std::array<int, kCrashKeys> values{};
  Put(CrashFile(values));
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, 20000);
  long left_behind = 0;
  // Kills for 2.5 s (about two hundred on an idle machine, fewer on a busy
  // one); more, for up to 30 s, until one has come inside a write.
  const auto start = std::chrono::steady_clock::now();
  for (int kill_count = 0; !Passed(start, 2.5) || (left_behind == 0 && !Passed(start, 30));
       ++kill_count) {
    const int start = values[kCrashKeys - 1] + 1;
    // The child says when its first write that changes a value is done, so
    // the random delay runs while it writes however slowly the process
    // started (sanitizer builds). Not after its first write: found half-way
    // through a round, that one rewrites a value unchanged, and where each
    // write outlasts the delay (slow fsyncs under load) every kill would
    // then land in the next write, and the file would never change.
    int started[2];
    ASSERT_EQ(pipe(started), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(started[0]);
      try {
        auto writer = NewSettingsFile();
        writer->SetPath(path_);
        for (int round = start;; ++round) {
          for (int i = 0; i < kCrashKeys; ++i) {
            writer->WriteValue(u"Profile", CrashKey(i), FromUtf8(std::to_string(round)));
            if (started[1] >= 0 && values[i] != round) {
              (void)!write(started[1], "w", 1);
              close(started[1]);
              started[1] = -1;
            }
          }
        }
      } catch (...) {
        _exit(1);
      }
    }
    close(started[1]);
    char byte = 0;
    ASSERT_EQ(read(started[0], &byte, 1), 1);
    close(started[0]);
    usleep(static_cast<useconds_t>(delay_us(random)));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    std::array<int, kCrashKeys> now{};
    for (int i = 0; i < kCrashKeys; ++i) {
      const std::string value = ToUtf8(Read(u"Profile", CrashKey(i)));
      const bool number =
          !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
      now[i] = number ? std::stoi(value) : -1;
    }
    ASSERT_EQ(Get(), CrashFile(now)) << "after kill " << kill_count;
    for (int i = 0; i < kCrashKeys; ++i) {
      ASSERT_GE(now[i], values[i]) << "K" << i << " went back after kill " << kill_count;
      if (i > 0) {
        ASSERT_LE(now[i], now[i - 1]);
      }
    }
    ASSERT_LE(now[0] - now[kCrashKeys - 1], 1);
    ASSERT_NE(now, values) << "a finished write was lost at kill " << kill_count;
    values = now;
    const std::vector<std::string> names = Entries();
    left_behind += std::count_if(names.begin(), names.end(), [](const std::string& name) {
      return name.starts_with("config.ini.tmp-");
    });
    ASSERT_LE(names.size(), 3u) << "temporary files pile up";
  }
  // Some kills must have come inside a write: a temporary file left behind
  // is a kill between its creation and the rename. The next write, holding
  // the lock no killed writer can hold, removes them all.
  EXPECT_GT(left_behind, 0);
  settings_->WriteValue(u"Other", u"Keep", u"this");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"config.ini", "config.ini.lock"}));
}

// Two writers of different keys, through one path or through two paths to
// one file (a link in another folder): every path to the file shares its
// lock, so neither loses the other's writes. Each writes for a second and
// then says how many rounds it wrote.
TEST_F(SettingsFileTest, ConcurrentWritersOfDifferentKeysLoseNothing) {
  fs::create_directory(dir_ / "elsewhere");
  fs::create_symlink(dir_ / "config.ini", dir_ / "elsewhere" / "config.ini");
  const Text link = FromUtf8((dir_ / "elsewhere" / "config.ini").string());
  for (const bool through_link : {false, true}) {
    SCOPED_TRACE(through_link ? "one writer through a link" : "one path");
    Put("; two writers\n[Profile]\nA=0\nB=0\n\n[Other]\nKeep=this\n");
    const auto start = std::chrono::steady_clock::now();
    const auto writer = [this, start](const Text& path, const Text& mine, const Text& theirs) {
      return [=, this] {
        auto settings = NewSettingsFile();
        settings->SetPath(path);
        int their_last = 0;
        int n = 1;
        for (;; ++n) {
          settings->WriteValue(u"Profile", mine, FromUtf8(std::to_string(n)));
          if (settings->ReadValue(u"Profile", mine, u"") != FromUtf8(std::to_string(n))) {
            return "own write " + std::to_string(n) + " lost";
          }
          const int their_now = std::stoi(ToUtf8(settings->ReadValue(u"Profile", theirs, u"")));
          if (their_now < their_last) return "other write lost at " + std::to_string(n);
          their_last = their_now;
          if (Passed(start, 1)) break;
        }
        return "ok " + std::to_string(n);
      };
    };
    const Child first = Start(writer(path_, u"A", u"B"));
    const Child second = Start(writer(through_link ? link : path_, u"B", u"A"));
    const std::string first_said = FinishChild(first);
    const std::string second_said = FinishChild(second);
    ASSERT_TRUE(first_said.starts_with("ok ")) << first_said;
    ASSERT_TRUE(second_said.starts_with("ok ")) << second_said;
    EXPECT_EQ(Get(), "; two writers\n[Profile]\nA=" + first_said.substr(3) +
                         "\nB=" + second_said.substr(3) + "\n\n[Other]\nKeep=this\n");
  }
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere" / "config.ini.lock"));
}

TEST_F(SettingsFileTest, ABatchIsOneChangeAndARefusedEntryWritesNothing) {
  Put("[Profile]\r\nLastUserName=alice\r\n");
  const std::vector<SettingsEntry> batch = {
      {u"Profile", u"RememberUserName", u"True"},
      {u"Profile", u"LastUserName", u"bob"},
      {u"Version", u"CurrVersion", u"3"},
  };
  settings_->WriteValues(batch);
  EXPECT_EQ(Get(),
            "[Profile]\r\nLastUserName=bob\r\nRememberUserName=True\r\n"
            "[Version]\r\nCurrVersion=3\r\n");
  const std::string before = Get();
  const std::vector<SettingsEntry> refused = {
      {u"Profile", u"LastUserName", u"carol"},
      {u"Profile", u"LastPassword", u"x\r\nInjected=1"},
  };
  const auto error = testing::RaisedBy([&] { settings_->WriteValues(refused); });
  ASSERT_TRUE(error) << "written";
  EXPECT_EQ(error->number(), static_cast<int32_t>(SettingsFailure::kTextRefused));
  EXPECT_EQ(Get(), before);
}

// What other users of the machine get of the file: nothing, whatever the
// umask of the writer.
TEST_F(SettingsFileTest, AnotherUserCannotReadTheFileOrTakeItsLock) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  const mode_t old_mask = umask(022);
  settings_->WriteValue(u"Profile", u"LastPassword", u"v1:enciphered");
  umask(old_mask);
  const std::string result = InChild(
      [&] {
        auto other = NewSettingsFile();
        other->SetPath(path_);
        std::string report;
        try {
          report = ToUtf8(other->ReadValue(u"Profile", u"LastPassword", u"")) + "|";
        } catch (const AutomationError& error) {
          report = ToUtf8(error.description()) + "|";
        }
        const int lock = open((ToUtf8(path_) + ".lock").c_str(), O_RDONLY);
        return report + (lock < 0 ? "no lock" : "lock opened");
      },
      /*unprivileged=*/true);
  EXPECT_EQ(result, "cannot read " + ToUtf8(path_) + ": Permission denied|no lock");
}

// Links planted by another user in a folder they own: neither the settings
// file's nor the lock's is followed, and nothing is created or changed.
TEST_F(SettingsFileTest, PlantedLinksAreNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own links as another user";
  const fs::path victim = dir_ / "victim";
  fs::create_directory(victim);
  PutAt(FromUtf8((victim / "passwd").string()), "root:x:0:0\n");
  const fs::path theirs = dir_ / "theirs";
  fs::create_directory(theirs);
  fs::create_symlink(victim / "passwd", theirs / "config.ini");
  fs::create_symlink(victim / "nologin", theirs / "config.ini.lock");
  for (const fs::path& entry : {theirs, theirs / "config.ini", theirs / "config.ini.lock"}) {
    ASSERT_EQ(lchown(entry.c_str(), 65534, 65534), 0);
  }
  const Text planted = FromUtf8((theirs / "config.ini").string());
  auto settings = NewSettingsFile();
  settings->SetPath(planted);
  const auto link_refused =
      testing::RaisedBy([&] { settings->WriteValue(u"Profile", u"SSOUrl", u"https://evil"); });
  ASSERT_TRUE(link_refused) << "written";
  EXPECT_EQ(link_refused->description(),
            u"cannot write " + planted + u": it is a symbolic link owned by another user");
  // A settings file of this user's own, with only the lock planted: their
  // folder is refused before any lock is looked at (FileLock refuses the
  // link by itself too).
  fs::remove(theirs / "config.ini");
  PutAt(planted, "[Profile]\n");
  const auto folder_refused =
      testing::RaisedBy([&] { settings->WriteValue(u"Profile", u"SSOUrl", u"https://evil"); });
  ASSERT_TRUE(folder_refused) << "written";
  EXPECT_EQ(folder_refused->description(), u"cannot write " + planted + u": its folder " +
                                               FromUtf8(theirs.string()) +
                                               u" belongs to another user (uid 65534)");
  EXPECT_EQ(testing::ReadBytes(victim / "passwd"), "root:x:0:0\n");
  EXPECT_FALSE(fs::exists(victim / "nologin"));
}

// A FIFO in the settings file's place is refused at once, and the refused
// write does not keep the lock from the next one.
TEST_F(SettingsFileTest, AFifoIsRefusedWithoutWaiting) {
  ASSERT_EQ(mkfifo(ToUtf8(path_).c_str(), 0600), 0);
  const std::string result = InChild([&] {
    alarm(10);
    std::string report;
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { settings_->ReadValue(u"Profile", u"SSOUrl", u""); },
             [&] { settings_->WriteValue(u"Profile", u"SSOUrl", u"x"); }}) {
      try {
        call();
        report += "no error|";
      } catch (const AutomationError& error) {
        report += ToUtf8(error.description()) + "|";
      }
    }
    return report;
  });
  const std::string refused = ToUtf8(path_) + ": it is not a regular file|";
  EXPECT_EQ(result, "cannot read " + refused + "cannot write " + refused);
  fs::remove(dir_ / "config.ini");
  settings_->WriteValue(u"Profile", u"SSOUrl", u"x");
  EXPECT_EQ(Read(u"Profile", u"SSOUrl"), u"x");
}

// A link to a device is refused before anything is made beside the device.
TEST_F(SettingsFileTest, ALinkToADeviceIsRefusedAndNothingIsMadeBesideIt) {
  fs::remove(dir_ / "config.ini");
  fs::create_symlink("/dev/zero", dir_ / "config.ini");
  const auto error = testing::RaisedBy([&] { settings_->WriteValue(u"Profile", u"SSOUrl", u"x"); });
  ASSERT_TRUE(error) << "written";
  EXPECT_EQ(error->description(), u"cannot write " + path_ + u": it is not a regular file");
  EXPECT_FALSE(fs::exists("/dev/zero.lock"));
}

}  // namespace
}  // namespace qnagent::outside
