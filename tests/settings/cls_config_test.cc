#include "settings/cls_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "automation/module_state.h"
#include "outside/built_in_components.h"
#include "support/fake_components.h"
#include "support/temp_folder.h"

namespace qnagent::settings {
namespace {

using testing::EventLog;
using testing::FakeSettingsScope;

namespace fs = std::filesystem;

// A fresh folder standing in for the component's folder.
class SettingsFolder {
 public:
  SettingsFolder() {
    path_ = testing::MakeTempFolder("qnagent-settings");
    automation::SetAppPath(FromUtf8(path_.string()));
  }
  ~SettingsFolder() { fs::remove_all(path_); }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(path_ / name, std::ios::binary) << text;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  fs::path path_;
};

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
  EXPECT_FALSE(fs::exists(ToUtf8(automation::AppPath()) + "/config.ini"));
}

TEST_F(ClsConfigFileTest, ConvertsStoredBooleansAndVersions) {
  struct Case {
    const char* stored;
    std::optional<bool> remember_user_name;  // nullopt: error 13
    bool auto_show_service;
  };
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
      try {
        config.rememberUserName();
        ADD_FAILURE() << "converted";
      } catch (const AutomationError& e) {
        EXPECT_EQ(e.number(), 13);
      }
    }
    EXPECT_EQ(config.autoShowService(), c.auto_show_service);
  }
  const std::pair<const char*, int32_t> versions[] = {{"12abc", 12}, {"2.5", 2},    {"3.5", 4},
                                                      {"", 0},       {"  7 1", 71}, {"&H10", 16}};
  for (const auto& [stored, version] : versions) {
    SCOPED_TRACE(stored);
    folder.Write("config.ini", std::string("[Version]\nCurrVersion=") + stored + "\n");
    EXPECT_EQ(config.curVersion(), version);
  }
  folder.Write("config.ini", "[Version]\nCurrVersion=99999999999\n");
  try {
    config.curVersion();
    FAIL();
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.number(), 6);
  }
}

TEST_F(ClsConfigFileTest, WritesGoToTheFileAndReadsSeeOtherWriters) {
  config.SSOUrl(u"https://sso.example.org:8443");
  config.rememberPwd(true);
  config.DisableCC(false);
  config.lastUserName(u"\u5f20\u4e09");
  const std::string text = folder.Read("config.ini");
  EXPECT_NE(text.find("SSOUrl=https://sso.example.org:8443"), std::string::npos) << text;
  EXPECT_NE(text.find("RememberPassword=True"), std::string::npos) << text;
  EXPECT_NE(text.find("DisableCallCenter=False"), std::string::npos) << text;

  // Nothing is cached: a second object's write shows at the next read.
  clsConfig other;
  other.SSOUrl(u"https://changed.example.org");
  EXPECT_EQ(config.SSOUrl(), u"https://changed.example.org");
  EXPECT_EQ(config.lastUserName(), u"\u5f20\u4e09");
  EXPECT_TRUE(config.rememberPwd());
}

TEST_F(ClsConfigFileTest, LastPasswordIsStoredEncipheredAndReadsBack) {
  const Text password = u"S3cret-\u5bc6\u7801";
  config.lastPassword(password);
  const std::string text = folder.Read("config.ini");
  EXPECT_EQ(text.find("S3cret"), std::string::npos) << text;
  EXPECT_NE(text.find("LastPassword="), std::string::npos) << text;
  EXPECT_EQ(config.lastPassword(), password);

  // The key is a deployment setting: another key cannot read this entry.
  folder.Write("cipher.key", "AnotherKey\n");
  EXPECT_THROW(config.lastPassword(), AutomationError);
  config.lastPassword(u"again");
  EXPECT_EQ(config.lastPassword(), u"again");
  folder.Write("cipher.key", "");
  EXPECT_THROW(config.lastPassword(), AutomationError);
}

TEST_F(ClsConfigFileTest, WriteByDescriptorConvertsAndRefusesReadOnlyProperties) {
  config.Write(*clsConfig::FindProperty(u"REMEMBERUSERNAME"), Variant(u"1"));
  EXPECT_TRUE(config.rememberUserName());
  EXPECT_THROW(config.Write(*clsConfig::FindProperty(u"showWhatNew"), Variant(u"maybe")),
               AutomationError);
  for (const char16_t* name : {u"curVersion", u"patchUrl"}) {
    EXPECT_THROW(config.Write(*clsConfig::FindProperty(name), Variant(u"1")), AutomationError);
  }
  EXPECT_EQ(clsConfig::FindProperty(u"noSuchThing"), nullptr);
}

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
  EXPECT_EQ(log, (EventLog{"ini created", "ini SetPath /opt/app/config.ini", "ini Read SSOUrl",
                           "ini Read SSOUrl", "ini Write RememberPassword", "ini released"}));
  EXPECT_EQ((fakes.values[{u"Profile", u"RememberPassword"}]), u"True");
}

TEST_F(ClsConfigOrderTest, DriveRootFolderKeepsItsSeparator) {
  automation::SetAppPath(u"/");
  FakeSettingsScope fakes(log);
  clsConfig config;
  config.serverUri();
  EXPECT_EQ(log.at(1), "ini SetPath //config.ini");
}

TEST_F(ClsConfigOrderTest, FailedBindingKeepsTheComponentWithoutBindingAgain) {
  FakeSettingsScope fakes(log, {.fail_set_path = true});
  clsConfig config;
  EXPECT_THROW(config.serverUri(), AutomationError);
  EXPECT_EQ(config.serverUri(), u"");
  EXPECT_EQ(log,
            (EventLog{"ini created", "ini SetPath /opt/app/config.ini", "ini Read ServerUri"}));
}

TEST_F(ClsConfigOrderTest, CipherComesIntoBeingOnlyWhenNeeded) {
  FakeSettingsScope fakes(log);
  clsConfig config;
  EXPECT_EQ(config.lastPassword(), u"");  // empty entry: no cipher
  EXPECT_EQ(std::count(log.begin(), log.end(), "cipher created"), 0);

  log.clear();
  config.lastPassword(u"");  // an empty password is still enciphered
  EXPECT_EQ(log, (EventLog{"cipher created", "cipher Encrypt", "ini Write LastPassword"}));
  EXPECT_EQ((fakes.values[{u"Profile", u"LastPassword"}]), u"enc(|TeQuRiVa)");

  log.clear();
  EXPECT_EQ(config.lastPassword(), u"");
  EXPECT_EQ(log, (EventLog{"ini Read LastPassword", "cipher Decrypt"}));
}

TEST_F(ClsConfigOrderTest, FailingEncryptWritesNothingAndCreatesNoSettingsFile) {
  FakeSettingsScope fakes(log, {.fail_cipher = true});
  clsConfig config;
  EXPECT_THROW(config.lastPassword(u"pw"), AutomationError);
  EXPECT_EQ(log, (EventLog{"cipher created", "cipher Encrypt"}));
  EXPECT_TRUE(fakes.values.empty());
}

TEST_F(ClsConfigOrderTest, AutoShowServiceSwallowsSettingsFileFailures) {
  FakeSettingsScope fakes(log, {.fail_set_path = true});
  clsConfig config;
  EXPECT_FALSE(config.autoShowService());                    // SetPath failed inside the read
  EXPECT_THROW(clsConfig().rememberPwd(), AutomationError);  // elsewhere it reaches the caller
}

}  // namespace
}  // namespace qnagent::settings
