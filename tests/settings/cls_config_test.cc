/*
 * Checks clsConfig from two sides. One group of tests runs it on the real settings file and cipher
 * in a temporary folder and looks at the stored text, the conversions and the errors. The other
 * puts fakes behind it that write each call to an event log, so that the order of creating,
 * binding, enciphering and writing can be compared exactly. Both depend on the process-wide
 * application path, which has to be set before a clsConfig is first used, because that is when it
 * finds its file.
 */
#include "settings/cls_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "automation/module_state.h"
#include "outside/built_in_components.h"
#include "outside/cipher/text_cipher.h"
#include "outside/settings_file/ini_document.h"
#include "support/child_process.h"
#include "support/fake_components.h"
#include "support/raised_error.h"
#include "support/temp_folder.h"

namespace qnagent::settings {
namespace {

using testing::EventLog;
using testing::FakeSettingsScope;

namespace fs = std::filesystem;

// A fresh folder standing in for the component's folder.
class SettingsFolder {
 public:
  // Setting the path here lets a fixture that owns a SettingsFolder point clsConfig at it merely
  // by being constructed.
  SettingsFolder() {
    path_ = testing::MakeTempFolder("qnagent-settings");
    automation::SetAppPath(FromUtf8(path_.string()));
  }
  ~SettingsFolder() { fs::remove_all(path_); }
  // Replaces the whole file, so sections from an earlier call are gone. The temporary stream
  // closes at the end of the statement, and the text is on file before the next read.
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(path_ / name, std::ios::binary) << text;
  }
  // A missing file reads as an empty string, not as an error.
  std::string Read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The members are constructed before SetUp registers the components. That order works because
// clsConfig asks for its components at first use, not in its constructor.
class ClsConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override { outside::RegisterBuiltInComponents(); }
  SettingsFolder folder;
  clsConfig config;
};

TEST_F(ClsConfigFileTest, EveryPropertyReadsItsDefaultWithoutAFile) {
  const std::pair<const char16_t*, Variant> expected[] = {
      {u"serverUri", Variant(u"")},
      {u"rememberUserName", Variant(false)},
      {u"rememberPwd", Variant(false)},
      {u"lastUserName", Variant(u"")},
      {u"lastPassword", Variant(u"")},
      {u"curVersion", Variant(int32_t{0})},
      {u"patchUrl", Variant(u"http://127.0.0.1/patch/")},
      {u"autoShowService", Variant(false)},
      {u"showWhatNew", Variant(true)},
      {u"autoShowFirst", Variant(true)},
      {u"defaultAcct", Variant(u"")},
      {u"DisableCC", Variant(false)},
  };
  // The 12 defaults above and the 5 URLs below make 17, so a new property fails here until it is
  // added to one of the lists.
  ASSERT_EQ(clsConfig::Properties().size(), 17u);
  for (const auto& [name, value] : expected) {
    SCOPED_TRACE(ToUtf8(name));
    EXPECT_EQ(config.Read(*clsConfig::FindProperty(name)), value);
  }
  // The five base URLs: their schemes are fixed, no trailing "/".
  const std::pair<const char16_t*, const char16_t*> urls[] = {{u"ServiceUrl", u"http://"},
                                                              {u"AssistantUrl", u"http://"},
                                                              {u"SSOUrl", u"https://"},
                                                              {u"CrmUrl", u"http://"},
                                                              {u"CommUrl", u"http://"}};
  for (const auto& [name, scheme] : urls) {
    const Text url = config.Read(*clsConfig::FindProperty(name)).ToText();
    EXPECT_TRUE(url.starts_with(scheme)) << ToUtf8(url);
    EXPECT_NE(url.back(), u'/');
  }
  // Reading defaults must not create the settings file as a side effect.
  EXPECT_FALSE(fs::exists(ToUtf8(automation::AppPath()) + "/config.ini"));
}

TEST_F(ClsConfigFileTest, ConvertsStoredBooleansAndVersions) {
  struct Case {
    const char* stored;
    std::optional<bool> remember_user_name;  // nullopt: error 13
    bool auto_show_service;
  };
  // Numbers count as true unless zero, so "-2" is true, and the words match in any case. An entry
  // that is present but empty is not a missing one: it fails to convert, while a missing one gives
  // the default. autoShowService turns the same failure into False.
  const Case cases[] = {
      {"yes", std::nullopt, false}, {"1", true, true},       {"0", false, false},
      {"TRUE", true, true},         {"false", false, false}, {"", std::nullopt, false},
      {"-2", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    folder.Write("config.ini", std::string("[Profile]\nRememberUserName=") + c.stored +
                                   "\nAutoShowService=" + c.stored + "\n");
    if (c.remember_user_name) {
      EXPECT_EQ(config.rememberUserName(), *c.remember_user_name);
    } else {
      const auto e = testing::RaisedBy([&] { config.rememberUserName(); });
      ASSERT_TRUE(e) << "converted";
      EXPECT_EQ(e->number(), 13);
    }
    EXPECT_EQ(config.autoShowService(), c.auto_show_service);
    // Read by descriptor follows the same row rule as the accessor.
    EXPECT_EQ(config.Read(*clsConfig::FindProperty(u"autoShowService")),
              Variant(c.auto_show_service));
  }
  // Leading digits count and the rest is dropped, blanks are skipped ("  7 1" is 71) and &H marks
  // hexadecimal. Halves round to the even neighbour, so 2.5 gives 2 but 3.5 gives 4.
  const std::pair<const char*, int32_t> versions[] = {{"12abc", 12}, {"2.5", 2},    {"3.5", 4},
                                                      {"", 0},       {"  7 1", 71}, {"&H10", 16}};
  for (const auto& [stored, version] : versions) {
    SCOPED_TRACE(stored);
    folder.Write("config.ini", std::string("[Version]\nCurrVersion=") + stored + "\n");
    EXPECT_EQ(config.curVersion(), version);
    EXPECT_EQ(config.Read(*clsConfig::FindProperty(u"curVersion")), Variant(version));
  }
  // The number parses but exceeds 2147483647, the largest int32_t, so the result is the overflow
  // error 6 and not a wrapped or default value.
  folder.Write("config.ini", "[Version]\nCurrVersion=99999999999\n");
  const auto e = testing::RaisedBy([&] { config.curVersion(); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->number(), 6);
}

TEST_F(ClsConfigFileTest, WritesGoToTheFileAndReadsSeeOtherWriters) {
  config.SSOUrl(u"https://sso.example.org:8443");
  config.rememberPwd(true);
  config.DisableCC(false);
  config.lastUserName(u"\u5f20\u4e09");
  // The file's names are not always the property names: rememberPwd is stored as RememberPassword
  // and DisableCC as DisableCallCenter. Booleans are stored as the words True and False.
  const std::string text = folder.Read("config.ini");
  EXPECT_NE(text.find("SSOUrl=https://sso.example.org:8443"), std::string::npos) << text;
  EXPECT_NE(text.find("RememberPassword=True"), std::string::npos) << text;
  EXPECT_NE(text.find("DisableCallCenter=False"), std::string::npos) << text;

  // Nothing is cached: a second object's write shows at the next read.
  clsConfig other;
  other.SSOUrl(u"https://changed.example.org");
  EXPECT_EQ(config.SSOUrl(), u"https://changed.example.org");
  // These entries also show that the other object's write changed its own entry and kept the rest
  // of the file.
  EXPECT_EQ(config.lastUserName(), u"\u5f20\u4e09");
  EXPECT_TRUE(config.rememberPwd());
}

TEST_F(ClsConfigFileTest, LastPasswordIsStoredEncipheredAndReadsBack) {
  const Text password = u"S3cret-\u5bc6\u7801";
  config.lastPassword(password);
  const std::string text = folder.Read("config.ini");
  EXPECT_EQ(text.find("S3cret"), std::string::npos) << text;
  // Without this check the one above would also pass if nothing had been written at all.
  EXPECT_NE(text.find("LastPassword="), std::string::npos) << text;
  EXPECT_EQ(config.lastPassword(), password);

  // The key is a deployment setting: another key cannot read this entry.
  folder.Write("cipher.key", "AnotherKey\n");
  EXPECT_THROW(config.lastPassword(), AutomationError);
  // Writing does not need the old entry to be readable; it replaces it under the key now in place.
  config.lastPassword(u"again");
  EXPECT_EQ(config.lastPassword(), u"again");
  folder.Write("cipher.key", "");
  EXPECT_THROW(config.lastPassword(), AutomationError);
}

// Only a missing key file means the shipped default. A key file that is
// there but unusable is an error of the cipher, for reads and writes alike,
// and nothing is written with the default instead.
TEST_F(ClsConfigFileTest, AnUnusableCipherKeyIsAnErrorNotTheDefault) {
  const fs::path key = folder.path() / "cipher.key";
  const std::string key_path = key.string();
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string cause;
    bool as_another_user = false;
    bool needs_root = false;
  };
  // Each row leaves something at the key path and names the cause to be reported. The FIFO must be
  // recognised without waiting for a writer, and a blank first line is not made up for by a second
  // one. The explicit 0666 is needed because the umask usually strips write permission for others
  // from a new file.
  const Case cases[] = {
      {"a folder", [&] { fs::create_directory(key); },
       "cannot read " + key_path + ": Is a directory"},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(key.c_str(), 0600), 0); },
       "cannot read " + key_path + ": it is not a regular file"},
      {"bytes that are not UTF-8", [&] { folder.Write("cipher.key", "k\xC3\x28y\n"); },
       key_path + " is not UTF-8 text"},
      {"an empty file", [&] { folder.Write("cipher.key", ""); },
       key_path + " holds no key on its first line"},
      {"a blank first line", [&] { folder.Write("cipher.key", " \t\r\nsecond line\n"); },
       key_path + " holds no key on its first line"},
      {"writable by others",
       [&] {
         folder.Write("cipher.key", "PlantedKey\n");
         fs::permissions(key, fs::perms(0666));
       },
       "cannot read " + key_path + ": group or others may write it"},
      {"planted by another user",
       [&] {
         folder.Write("cipher.key", "PlantedKey\n");
         ASSERT_EQ(chown(key.c_str(), 64023, 64023), 0);
       },
       "cannot read " + key_path + ": it belongs to another user (uid 64023)", false,
       /*needs_root=*/true},
      {"no permission", [&] { folder.Write("cipher.key", "PrivateKey\n"); },
       "cannot read " + key_path + ": Permission denied", /*as_another_user=*/true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Giving a file away and switching to another user both need root, so without it these rows
    // are passed over.
    if ((c.as_another_user || c.needs_root) && geteuid() != 0) continue;
    // The previous row may have left a folder or a FIFO here, which Write could not simply
    // replace.
    fs::remove_all(key);
    // The stored password must not be empty, because an empty entry is read without the cipher and
    // the read would raise no error.
    folder.Write("config.ini", "[Profile]\nLastPassword=v1:x\n");
    c.make();
    std::string report;
    std::string written;  // config.ini after the attempt
    // Tries a write and then a read, and adds one "number source description|" piece for each, so
    // a call that wrongly succeeds shows up as "no error|".
    const auto attempt = [&] {
      for (const auto& call : std::vector<std::function<void()>>{
               [&] { config.lastPassword(u"secret"); }, [&] { config.lastPassword(); }}) {
        try {
          call();
          report += "no error|";
        } catch (const AutomationError& error) {
          report += std::to_string(error.number()) + " " + ToUtf8(error.source()) + " " +
                    ToUtf8(error.description()) + "|";
        }
      }
    };
    if (c.as_another_user) {
      // Root reads every file; the file's owner alone may here. The folder
      // and config.ini become the other user's, private to them, so that
      // only the key file stands in their way.
      ASSERT_EQ(chmod(key.c_str(), 0600), 0);
      ASSERT_EQ(chown(folder.path().c_str(), 65534, 65534), 0);
      ASSERT_EQ(chown((folder.path() / "config.ini").c_str(), 65534, 65534), 0);
      // Giving up root cannot be undone, so it happens in a child. The child's changes to report
      // do not reach this process; its result travels back as one string, the report, a newline,
      // then the file.
      const std::string result = testing::InChild([&]() -> std::string {
        // The group has to change first: once the user is no longer root, setgid would be refused.
        if (setgid(65534) != 0 || setuid(65534) != 0) return "cannot become another user";
        attempt();
        return report + "\n" + folder.Read("config.ini");
      });
      // The report holds no newline, so the first one ends it and the file's own line breaks stay
      // intact. If the switch of user failed there is no newline, written stays empty and both
      // checks below fail.
      const size_t end = result.find('\n');
      report = result.substr(0, end);
      written = end == std::string::npos ? "" : result.substr(end + 1);
    } else {
      attempt();
      written = folder.Read("config.ini");
    }
    const std::string expected =
        "1203 QNAGENT.TextCipher the cipher key is unusable: " + c.cause + "|";
    EXPECT_EQ(report, expected + expected);
    EXPECT_EQ(written, "[Profile]\nLastPassword=v1:x\n") << "written anyway";
  }
}

// Two logins remembered at once by two processes for half a second each, the
// file watched all the while: no version of it ever pairs one user's name
// with the other's password.
TEST_F(ClsConfigFileTest, ConcurrentRemembersNeverMixTwoLogins) {
  const fs::path file = folder.path() / "config.ini";
  // Taken before the forks, so both writers stop at the same moment however late each one starts.
  const auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> children;
  for (const std::string user : {"alice", "bob"}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      clsConfig mine;
      // The body runs at least once, so each user's login is written even if the child starts
      // after the time is up.
      do {
        mine.RememberLogin(FromUtf8(user), FromUtf8(user + "-password"));
      } while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(500));
      // Leaves at once, so that the child neither goes on with the test nor destroys its copy of
      // the fixture, which would delete the folder still in use.
      _exit(0);
    }
    children.push_back(child);
  }
  std::map<Text, std::string> deciphered;  // each stored text once: deciphering is slow
  std::set<std::string> seen;
  // Takes name and password from one reading of the file. Two separate property reads could
  // straddle a write and report a mix that no version of the file held.
  const auto look = [&] {
    std::ifstream in(file, std::ios::binary);
    const outside::IniDocument document(std::string(std::istreambuf_iterator<char>(in), {}));
    const Text user = document.Find(u"Profile", u"LastUserName").value_or(u"");
    const Text sealed = document.Find(u"Profile", u"LastPassword").value_or(u"");
    // Before the first login is stored there is no pair to judge.
    if (sealed.empty()) return;
    auto [it, added] = deciphered.try_emplace(sealed);
    if (added) {
      it->second =
          ToUtf8(DecipherPassword(*outside::NewTextCipher(), automation::AppPath(), sealed));
    }
    // Recorded even when the password was deciphered before: the same stored text beside a
    // different name is exactly the mix being looked for.
    seen.insert(ToUtf8(user) + ":" + it->second);
  };
  for (size_t running = children.size(); running > 0;) {
    look();
    for (pid_t& child : children) {
      int status = 0;
      // Polls without blocking, so the watching goes on. A finished child is set to 0 and must be
      // skipped, since waitpid(0, ...) would wait for any child in the process group.
      if (child > 0 && waitpid(child, &status, WNOHANG) == child) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        child = 0;
        --running;
      }
    }
  }
  // Looks once more, as the last write may have come after the last look in the loop.
  look();
  for (const std::string& pair : seen) {
    EXPECT_TRUE(pair == "alice:alice-password" || pair == "bob:bob-password") << pair;
  }
  // There are only two passwords, so more than two stored texts means that the same password was
  // enciphered anew and that several versions of the file were seen.
  EXPECT_GT(deciphered.size(), 2u) << "the file was hardly watched";
  EXPECT_TRUE(config.rememberUserName());
  EXPECT_TRUE(config.rememberPwd());
}

TEST_F(ClsConfigFileTest, WriteByDescriptorConvertsAndRefusesReadOnlyProperties) {
  // Names are found regardless of case, and the text "1" is converted to the property's Boolean
  // type before it is stored.
  config.Write(*clsConfig::FindProperty(u"REMEMBERUSERNAME"), Variant(u"1"));
  EXPECT_TRUE(config.rememberUserName());
  EXPECT_THROW(config.Write(*clsConfig::FindProperty(u"showWhatNew"), Variant(u"maybe")),
               AutomationError);
  // "1" would be a valid value for either property, so the refusal comes from their being
  // read-only and not from a failed conversion.
  for (const char16_t* name : {u"curVersion", u"patchUrl"}) {
    EXPECT_THROW(config.Write(*clsConfig::FindProperty(name), Variant(u"1")), AutomationError);
  }
  EXPECT_EQ(clsConfig::FindProperty(u"noSuchThing"), nullptr);
}

// No real file is involved: /opt/app serves only to make the path in the log predictable.
class ClsConfigOrderTest : public ::testing::Test {
 protected:
  void SetUp() override { automation::SetAppPath(u"/opt/app"); }
  EventLog log;
};

TEST_F(ClsConfigOrderTest, BindsTheSettingsFileOnceOnFirstUse) {
  FakeSettingsScope fakes(log);
  {
    clsConfig config;
    EXPECT_TRUE(log.empty());
    config.SSOUrl();
    config.SSOUrl();
    config.rememberPwd(true);
  }
  // One creation and one SetPath serve all the calls, while SSOUrl is read twice because values
  // are not kept.
  EXPECT_EQ(log, (EventLog{"ini created", "ini SetPath /opt/app/config.ini", "ini Read SSOUrl",
                           "ini Read SSOUrl", "ini Write RememberPassword", "ini released"}));
  EXPECT_EQ((fakes.values[{u"Profile", u"RememberPassword"}]), u"True");
}

TEST_F(ClsConfigOrderTest, DriveRootFolderKeepsItsSeparator) {
  automation::SetAppPath(u"/");
  FakeSettingsScope fakes(log);
  clsConfig config;
  config.serverUri();
  // Entry 0 is "ini created". The separator is added even though the path already ends in one, so
  // "/" gives "//config.ini".
  EXPECT_EQ(log.at(1), "ini SetPath //config.ini");
}

TEST_F(ClsConfigOrderTest, FailedBindingKeepsTheComponentWithoutBindingAgain) {
  FakeSettingsScope fakes(log, {.fail_set_path = true});
  clsConfig config;
  EXPECT_THROW(config.serverUri(), AutomationError);
  // The second call finds the component already there and goes straight to reading, so it gets the
  // fake's empty value and no error.
  EXPECT_EQ(config.serverUri(), u"");
  EXPECT_EQ(log,
            (EventLog{"ini created", "ini SetPath /opt/app/config.ini", "ini Read ServerUri"}));
}

// Where enciphering happens, an administrator's key file gives the key, so
// that the fake cipher sees it as it is.
class ClsConfigCipherOrderTest : public ClsConfigOrderTest {
 protected:
  // Deliberately does not call the base SetUp, which would move the application path from this
  // folder to /opt/app, away from the key file.
  void SetUp() override { folder.Write("cipher.key", "TeQuRiVa\n"); }
  std::string SettingsPath() const { return (folder.path() / "config.ini").string(); }
  SettingsFolder folder;
};

TEST_F(ClsConfigCipherOrderTest, CipherComesIntoBeingOnlyWhenNeeded) {
  FakeSettingsScope fakes(log);
  clsConfig config;
  EXPECT_EQ(config.lastPassword(), u"");  // empty entry: no cipher
  EXPECT_EQ(std::count(log.begin(), log.end(), "cipher created"), 0);

  log.clear();
  config.lastPassword(u"");  // an empty password is still enciphered
  EXPECT_EQ(log, (EventLog{"cipher created", "cipher Encrypt", "ini Write LastPassword"}));
  // The fake cipher writes enc(text|key), so an empty password still leaves a non-empty entry.
  // That is why the next read goes through Decrypt, while the first one did not.
  EXPECT_EQ((fakes.values[{u"Profile", u"LastPassword"}]), u"enc(|TeQuRiVa)");

  log.clear();
  EXPECT_EQ(config.lastPassword(), u"");
  EXPECT_EQ(log, (EventLog{"ini Read LastPassword", "cipher Decrypt"}));
}

TEST_F(ClsConfigCipherOrderTest, FailingEncryptWritesNothingAndCreatesNoSettingsFile) {
  FakeSettingsScope fakes(log, {.fail_cipher = true});
  clsConfig config;
  EXPECT_THROW(config.lastPassword(u"pw"), AutomationError);
  // The password is enciphered before the settings component is even created, so a failure leaves
  // any earlier entry as it was.
  EXPECT_EQ(log, (EventLog{"cipher created", "cipher Encrypt"}));
  EXPECT_TRUE(fakes.values.empty());
}

TEST_F(ClsConfigCipherOrderTest, RememberLoginEnciphersFirstThenWritesOneBatch) {
  FakeSettingsScope fakes(log);
  clsConfig config;
  config.RememberLogin(u"alice", u"pw");
  // All four entries go out in a single WriteValues call. Separate writes would let another
  // process see one user's name beside another's password.
  EXPECT_EQ(log, (EventLog{"cipher created", "cipher Encrypt", "ini created",
                           "ini SetPath " + SettingsPath(),
                           "ini WriteValues RememberUserName RememberPassword LastUserName "
                           "LastPassword"}));
  EXPECT_EQ((fakes.values[{u"Profile", u"LastPassword"}]), u"enc(pw|TeQuRiVa)");
  EXPECT_EQ((fakes.values[{u"Profile", u"LastUserName"}]), u"alice");

  EventLog failing_log;
  FakeSettingsScope failing(failing_log, {.fail_cipher = true});
  // A new clsConfig is needed, because the one above already holds its components from the first
  // fakes and would not meet the failing cipher.
  EXPECT_THROW(clsConfig().RememberLogin(u"bob", u"pw"), AutomationError);
  EXPECT_TRUE(failing.values.empty());
}

TEST_F(ClsConfigOrderTest, AutoShowServiceSwallowsSettingsFileFailures) {
  FakeSettingsScope fakes(log, {.fail_set_path = true});
  clsConfig config;
  EXPECT_FALSE(config.autoShowService());  // SetPath failed inside the read
  EXPECT_EQ(config.Read(*clsConfig::FindProperty(u"autoShowService")), Variant(false));
  // Again a new object: config has used up its single attempt at binding, so a later read through
  // it would no longer raise the SetPath error.
  EXPECT_THROW(clsConfig().rememberPwd(), AutomationError);  // elsewhere it reaches the caller
}

}  // namespace
}  // namespace qnagent::settings
