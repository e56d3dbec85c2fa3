#include "cli/cli_fixture.h"

namespace qnagent::testing {
namespace {

using ConfigTest = CliTest;

// Every setting in its order, as a folder without config.ini lists them.
const char kDefaultList[] =
    "serverUri=\n"
    "rememberUserName=False\n"
    "rememberPwd=False\n"
    "lastUserName=\n"
    "lastPassword=\n"
    "curVersion=0\n"
    "patchUrl=http://127.0.0.1/patch/\n"
    "autoShowService=False\n"
    "showWhatNew=True\n"
    "autoShowFirst=True\n"
    "defaultAcct=\n"
    "DisableCC=False\n"
    "ServiceUrl=http://service.qnagent.example.com\n"
    "AssistantUrl=http://assistant.qnagent.example.com\n"
    "SSOUrl=https://sso.qnagent.example.com\n"
    "CrmUrl=http://crm.qnagent.example.com\n"
    "CommUrl=http://comm.qnagent.example.com\n";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST_F(ConfigTest, ListsAllSeventeenInOrder) {
  std::filesystem::remove(dir_ + "/config.ini");
  const ProgramResult run = Qnagent({"config", "list"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, kDefaultList);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/config.ini")) << "listing wrote the file";
}

TEST_F(ConfigTest, AFailingReadIsListedInItsPlaceWithoutStopping) {
  std::ofstream(dir_ + "/config.ini", std::ios::trunc)
      << "[Profile]\nRememberUserName=yes\nLastUserName=张三\n[Version]\nCurrVersion=12abc\n";
  const ProgramResult run = Qnagent({"config", "list"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::string expected = Replace(kDefaultList, "rememberUserName=False\n",
                                 "rememberUserName=<error 13: Type mismatch>\n");
  expected = Replace(expected, "lastUserName=\n", "lastUserName=张三\n");
  expected = Replace(expected, "curVersion=0\n", "curVersion=12\n");
  EXPECT_EQ(run.out, expected);

  const ProgramResult get = Qnagent({"config", "get", "rememberUserName"});
  EXPECT_EQ(get.exit_code, 1);
  EXPECT_EQ(get.out, "");
  EXPECT_TRUE(get.err.starts_with("qnagent: error 13 (")) << get.err;
  EXPECT_TRUE(get.err.ends_with("): Type mismatch\n")) << get.err;
}

TEST_F(ConfigTest, SetThenGetIgnoresTheLetterCaseOfNames) {
  struct Case {
    const char* set_name;
    const char* value;
    const char* get_name;
    const char* printed;
    const char* stored;  // the line in config.ini
  };
  const Case cases[] = {
      {"SSOURL", "https://例子.test", "ssoUrl", "https://例子.test\n", "SSOUrl=https://例子.test"},
      {"rememberpwd", "true", "RememberPwd", "True\n", "RememberPassword=True"},
      {"DISABLECC", "0", "disablecc", "False\n", "DisableCallCenter=False"},
      {"showWhatNew", "-1", "SHOWWHATNEW", "True\n", "ShowWhatNew=True"},
      {"defaultacct", "", "defaultAcct", "\n", "DefaultAccount="},
      {"autoshowservice", "FALSE", "autoShowService", "False\n", "AutoShowService=False"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set_name);
    const ProgramResult set = Qnagent({"config", "set", c.set_name, c.value});
    EXPECT_EQ(set.exit_code, 0) << set.err;
    EXPECT_EQ(set.out, "");
    const ProgramResult get = Qnagent({"config", "get", c.get_name});
    EXPECT_EQ(get.exit_code, 0) << get.err;
    EXPECT_EQ(get.out, c.printed);
    EXPECT_NE(ReadConfig().find(c.stored), std::string::npos) << ReadConfig();
  }
}

TEST_F(ConfigTest, ABooleanThatDoesNotConvertIsAnErrorAndWritesNothing) {
  const std::string before = ReadConfig();
  const ProgramResult run = Qnagent({"config", "set", "rememberUserName", "maybe"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.err.starts_with("qnagent: error 13 (")) << run.err;
  EXPECT_EQ(ReadConfig(), before);
}

TEST_F(ConfigTest, ReadOnlyAndUnknownNamesAreUsageErrors) {
  const std::string before = ReadConfig();
  const std::vector<std::vector<std::string>> commands = {
      {"config", "set", "curVersion", "3"},
      {"config", "set", "PATCHURL", "http://x/"},
      {"config", "set", "noSuchSetting", "1"},
      {"config", "get", "noSuchSetting"},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command[2]);
    const ProgramResult run = Qnagent(command);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Usage: qnagent"), std::string::npos) << run.err;
  }
  EXPECT_EQ(ReadConfig(), before);
}

TEST_F(ConfigTest, LastPasswordIsStoredEncipheredAndShownMasked) {
  const ProgramResult set = Qnagent({"config", "set", "lastPassword", "-"}, "S3cret-Pw\r\nrest\n");
  ASSERT_EQ(set.exit_code, 0) << set.err;
  EXPECT_EQ(ReadConfig().find("S3cret-Pw"), std::string::npos) << ReadConfig();

  const ProgramResult list = Qnagent({"config", "list"});
  EXPECT_NE(list.out.find("\nlastPassword=********\n"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("S3cret-Pw"), std::string::npos) << list.out;
  EXPECT_EQ(Qnagent({"config", "get", "LASTPASSWORD"}).out, "********\n");

  ASSERT_EQ(Qnagent({"config", "set", "lastPassword", ""}).exit_code, 0);
  EXPECT_NE(Qnagent({"config", "list"}).out.find("\nlastPassword=\n"), std::string::npos);
  EXPECT_EQ(Qnagent({"config", "set", "lastPassword", "-"}, "").exit_code, 2);
}

TEST_F(ConfigTest, WithoutConfigDirTheProgramsOwnFolderIsUsed) {
  const std::string copy = dir_ + "/qnagent";
  std::filesystem::copy_file(kProgram, copy);
  std::filesystem::remove(dir_ + "/config.ini");
  const ProgramResult set = RunProgram(copy, {"config", "set", "serverUri", "http://own.example"},
                                       "", CleanEnvironment());
  ASSERT_EQ(set.exit_code, 0) << set.err;
  EXPECT_NE(ReadConfig().find("ServerUri=http://own.example"), std::string::npos) << ReadConfig();
}

}  // namespace
}  // namespace qnagent::testing
