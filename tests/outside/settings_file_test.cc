#include "outside/settings_file.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <vector>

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

// A forked child running `body`, and the pipe on which it hands back text.
struct Child {
  pid_t pid;
  int from;
};

// With `unprivileged`, a child of root first becomes user "nobody": root
// ignores file permissions, so only then do read-only folders and files bind
// it. The child never returns into the test program.
Child Start(const std::function<std::string()>& body, bool unprivileged = false) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {-1, -1};
  const pid_t pid = fork();
  if (pid != 0) {
    close(pipe_fds[1]);
    return {pid, pipe_fds[0]};
  }
  close(pipe_fds[0]);
  std::string result;
  if (unprivileged && geteuid() == 0 &&
      (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
    result = "cannot become nobody";
  } else {
    try {
      result = body();
    } catch (const std::exception& error) {
      result = std::string("unexpected error: ") + error.what();
    }
  }
  const bool sent =
      write(pipe_fds[1], result.data(), result.size()) == static_cast<ssize_t>(result.size());
  _exit(sent ? 0 : 1);
}

// What the child handed back, once it has ended.
std::string Finish(Child child) {
  if (child.pid < 0) return "fork failed";
  std::string result;
  char buffer[4096];
  for (ssize_t got; (got = read(child.from, buffer, sizeof buffer)) > 0;) {
    result.append(buffer, static_cast<size_t>(got));
  }
  close(child.from);
  int status = 0;
  waitpid(child.pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result += " (child failed)";
  return result;
}

std::string InChild(const std::function<std::string()>& body, bool unprivileged = false) {
  return Finish(Start(body, unprivileged));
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
    std::ofstream(ToUtf8(path), std::ios::binary) << bytes;
  }
  std::string Get() const {
    std::ostringstream bytes;
    bytes << std::ifstream(ToUtf8(path_), std::ios::binary).rdbuf();
    return bytes.str();
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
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

TEST_F(SettingsFileTest, BytesThatAreNotUtf8StayUntouched) {
  // A line in a legacy code page, as an older editor may have saved it.
  const std::string legacy = "Note=\xD6\xD0\xCE\xC4\r\n";
  Put("[Profile]\r\n" + legacy + "SSOUrl=https://old\r\n");
  EXPECT_EQ(Read(u"Profile", u"Note"), u"\uFFFD\uFFFD\uFFFD\uFFFD");
  settings_->WriteValue(u"Profile", u"SSOUrl", u"https://new");
  EXPECT_EQ(Get(), "[Profile]\r\n" + legacy + "SSOUrl=https://new\r\n");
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

// The value is stored as given, but like the names its surrounding blanks
// are not part of it when read.
TEST_F(SettingsFileTest, BlanksAroundNamesAndValuesAreNotPartOfThem) {
  settings_->WriteValue(u" New ", u"\tKey ", u" v ");
  EXPECT_EQ(Get(), "[New]\r\nKey= v \r\n");
  EXPECT_EQ(Read(u"new", u"key"), u"v");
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
    try {
      settings_->WriteValue(c.section, c.key, c.value);
      ADD_FAILURE() << "written";
    } catch (const AutomationError& error) {
      EXPECT_EQ(error.number(), static_cast<int32_t>(SettingsFailure::kTextRefused));
      EXPECT_EQ(error.source(), kSettingsFileSource);
      EXPECT_TRUE(error.description().starts_with(u"cannot write " + path_ + u": "))
          << error.what();
    }
  }
  EXPECT_EQ(Get(), before);
  EXPECT_EQ(Entries(), std::vector<std::string>{"config.ini"}) << "the file was locked";
}

TEST_F(SettingsFileTest, WithoutAPathCallsRaise) {
  auto unbound = NewSettingsFile();
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { unbound->ReadValue(u"Profile", u"SSOUrl", u""); },
           [&] { unbound->WriteValue(u"Profile", u"SSOUrl", u"x"); }}) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const AutomationError& error) {
      EXPECT_EQ(error.number(), static_cast<int32_t>(SettingsFailure::kFileAccess));
      EXPECT_NE(error.description().find(u"no file path"), Text::npos) << error.what();
    }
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
    try {
      settings_->WriteValue(u"Profile", u"SSOUrl", u"x");
      ADD_FAILURE() << "written";
    } catch (const AutomationError& error) {
      EXPECT_EQ(error.number(), static_cast<int32_t>(SettingsFailure::kFileAccess));
      EXPECT_EQ(ToUtf8(error.description()), "cannot lock " + ToUtf8(path) + ": " + c.cause);
    }
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{"plain"});
}

TEST_F(SettingsFileTest, ReadOfAFolderRaisesNamingThePath) {
  fs::create_directory(dir_ / "config.ini");
  try {
    Read(u"Profile", u"SSOUrl");
    FAIL() << "read";
  } catch (const AutomationError& error) {
    EXPECT_EQ(error.number(), static_cast<int32_t>(SettingsFailure::kFileAccess));
    EXPECT_EQ(error.description(), u"cannot read " + path_ + u": Is a directory");
  }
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
      {"read-only file", fs::perms(0777), false, fs::perms(0444), "write"},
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
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (geteuid() == 0) {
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
    std::ifstream left(folder / "config.ini", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(left), {}), content);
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
  std::uniform_int_distribution<int> delay_us(0, 8000);
  int changed = 0;
  for (int kill_count = 0; kill_count < 200; ++kill_count) {
    const int start = values[kCrashKeys - 1] + 1;
    // The child says when its first write is done, so the random delay runs
    // while it writes however slowly the process started (sanitizer builds).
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
            if (started[1] >= 0) {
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
    if (now != values) ++changed;
    values = now;
  }
  // The kills must have come while writes were going on; a temporary file
  // left behind is a kill between its creation and the rename.
  EXPECT_GT(changed, 20);
  int temporaries = 0;
  for (const std::string& name : Entries()) temporaries += name.starts_with("config.ini.tmp-");
  EXPECT_GT(temporaries, 0);
}

TEST_F(SettingsFileTest, ConcurrentWritersOfDifferentKeysLoseNothing) {
  Put("; two writers\n[Profile]\nA=0\nB=0\n\n[Other]\nKeep=this\n");
  constexpr int kWrites = 500;
  const auto writer = [this](const Text& mine, const Text& theirs) {
    return [=, this] {
      auto settings = NewSettingsFile();
      settings->SetPath(path_);
      int their_last = 0;
      for (int n = 1; n <= kWrites; ++n) {
        settings->WriteValue(u"Profile", mine, FromUtf8(std::to_string(n)));
        if (settings->ReadValue(u"Profile", mine, u"") != FromUtf8(std::to_string(n))) {
          return "own write " + std::to_string(n) + " lost";
        }
        const int their_now = std::stoi(ToUtf8(settings->ReadValue(u"Profile", theirs, u"")));
        if (their_now < their_last) return "other write lost at " + std::to_string(n);
        their_last = their_now;
      }
      return std::string("ok");
    };
  };
  const Child first = Start(writer(u"A", u"B"));
  const Child second = Start(writer(u"B", u"A"));
  EXPECT_EQ(Finish(first), "ok");
  EXPECT_EQ(Finish(second), "ok");
  EXPECT_EQ(Get(), "; two writers\n[Profile]\nA=500\nB=500\n\n[Other]\nKeep=this\n");
}

}  // namespace
}  // namespace qnagent::outside
