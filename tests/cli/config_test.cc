/*
 * Runs the real program's config commands and checks the output, the exit status and what is left
 * in config.ini. Each test starts from the fixture's fresh folder, whose config.ini holds just the
 * test server's address, and several tests replace or remove that file first. Exit status 2 stands
 * for something wrong in what the user typed, and 4 for a failure in the stored settings, the
 * cipher or the settings folder. The last two tests bypass the fixture's usual --config-dir
 * handling to see which folder is chosen and how it is created.
 */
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

// Replaces the first occurrence only and returns the text unchanged when there is none, so a
// mistyped line in a test shows up as a mismatch in the comparison that follows.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST_F(ConfigTest, ListsAllSeventeenInOrder) {
  // The fixture has already written a config.ini, which would put the test server's address in the
  // list instead of the default.
  std::filesystem::remove(dir_ + "/config.ini");
  const ProgramResult run = Qnagent({"config", "list"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, kDefaultList);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/config.ini")) << "listing wrote the file";
}

TEST_F(ConfigTest, AFailingReadIsListedInItsPlaceWithoutStopping) {
  // The file is written directly, without an SSOUrl line, so that setting is listed with its
  // default. "yes" is no boolean and fails, while "12abc" is read by its numeric prefix and gives
  // 12.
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
  // The same unreadable value is only a note inside a listing that exits with 0, but it fails the
  // command that asks for this one setting.
  EXPECT_EQ(get.exit_code, 4);  // a stored value that does not convert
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
  // The key in the file can differ from the setting's name, as with DisableCC and
  // DisableCallCenter. Booleans are converted before they are stored, so "0" is written as False
  // and "-1" as True, and the later read prints the same words.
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
  // The whole file is compared, so a rewrite that merely reordered or added lines would fail too.
  const std::string before = ReadConfig();
  const ProgramResult run = Qnagent({"config", "set", "rememberUserName", "maybe"});
  EXPECT_EQ(run.exit_code, 2);  // the value typed does not convert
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
    // The third word of each command is the setting's name.
    SCOPED_TRACE(command[2]);
    const ProgramResult run = Qnagent(command);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Try 'qnagent --help'."), std::string::npos) << run.err;
  }
  EXPECT_EQ(ReadConfig(), before);
}

TEST_F(ConfigTest, LastPasswordIsStoredEncipheredAndShownMasked) {
  // The value "-" makes the program read the password from the first line of input, without its
  // line end; "rest" is ignored.
  const ProgramResult set = Qnagent({"config", "set", "lastPassword", "-"}, "S3cret-Pw\r\nrest\n");
  ASSERT_EQ(set.exit_code, 0) << set.err;
  EXPECT_EQ(ReadConfig().find("S3cret-Pw"), std::string::npos) << ReadConfig();

  const ProgramResult list = Qnagent({"config", "list"});
  // The line feed in front ties the match to the start of a line. The mask has eight characters
  // although the password has nine, so it does not show the length.
  EXPECT_NE(list.out.find("\nlastPassword=********\n"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("S3cret-Pw"), std::string::npos) << list.out;
  EXPECT_EQ(Qnagent({"config", "get", "LASTPASSWORD"}).out, "********\n");

  // An empty line is a valid answer and stores an empty password, which is listed as empty and not
  // masked. Input without even a line end is no answer and is refused as a usage error.
  ASSERT_EQ(Qnagent({"config", "set", "lastPassword", "-"}, "\n").exit_code, 0);
  EXPECT_NE(Qnagent({"config", "list"}).out.find("\nlastPassword=\n"), std::string::npos);
  EXPECT_EQ(Qnagent({"config", "set", "lastPassword", "-"}, "").exit_code, 2);
}

// Local failures exit with status 4, so that a script does not take them
// for the server's.
TEST_F(ConfigTest, SettingsAndCipherErrorsExitWithStatusFour) {
  // The stored value cannot be deciphered. RememberPassword must be on, or the login would not
  // turn to the stored password and would end as a usage error instead.
  WriteConfig("RememberPassword=True\nLastPassword=v1:bm90IGEgY2lwaGVy\n");
  const ProgramResult get = Qnagent({"config", "get", "lastPassword"});
  EXPECT_EQ(get.exit_code, 4) << get.err;
  const ProgramResult login = Qnagent({"login", "demo"});
  EXPECT_EQ(login.exit_code, 4) << login.err;
  const ProgramResult json = Qnagent({"login", "demo", "--json"});
  EXPECT_EQ(json.exit_code, 4) << json.err;
  EXPECT_NE(json.err.find("\"kind\":\"settings\""), std::string::npos) << json.err;

  // A folder in the place of cipher.key makes enciphering fail, so the error arises while storing
  // and not while reading.
  std::filesystem::create_directory(dir_ + "/cipher.key");
  const ProgramResult set = Qnagent({"config", "set", "lastPassword", "-"}, "pw\n");
  EXPECT_EQ(set.exit_code, 4) << set.err;
  EXPECT_TRUE(set.err.starts_with("qnagent: error ")) << set.err;
}

// Without --config-dir: QNAGENT_CONFIG_DIR, else the program's own folder
// when it holds a config.ini (a portable copy), else the user's folder
// under XDG_CONFIG_HOME or ~/.config, made private on the first write.
TEST_F(ConfigTest, WithoutConfigDirTheFolderFollowsTheUsualOrder) {
  namespace fs = std::filesystem;
  const std::string program_folder = dir_ + "/program";
  // The program is copied because the portable case needs a config.ini beside the executable,
  // which must not be put next to the real one.
  const std::string copy = program_folder + "/qnagent";
  const std::string home = dir_ + "/home";
  fs::create_directories(program_folder);
  fs::create_directories(home);
  fs::copy_file(kProgram, copy);
  struct Case {
    const char* name;
    bool portable_config;  // a config.ini beside the program
    std::map<std::string, std::string> environment;
    std::string folder;  // where config.ini is used
  };
  const Case cases[] = {
      {"default", false, {{"HOME", home}}, home + "/.config/qnagent"},
      {"XDG_CONFIG_HOME",
       false,
       {{"HOME", home}, {"XDG_CONFIG_HOME", dir_ + "/xdg"}},
       dir_ + "/xdg/qnagent"},
      {"relative XDG_CONFIG_HOME is ignored",
       false,
       {{"HOME", home}, {"XDG_CONFIG_HOME", "xdg"}},
       home + "/.config/qnagent"},
      {"portable copy", true, {{"HOME", home}}, program_folder},
      {"QNAGENT_CONFIG_DIR",
       true,
       {{"HOME", home}, {"QNAGENT_CONFIG_DIR", dir_ + "/chosen"}},
       dir_ + "/chosen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts without the folders and the config.ini of the row before; otherwise a
    // leftover portable config.ini would win over the user's folder.
    fs::remove_all(home + "/.config");
    fs::remove(program_folder + "/config.ini");
    if (c.portable_config) std::ofstream(program_folder + "/config.ini") << "[Profile]\n";
    const auto environment = CleanEnvironment(c.environment);

    // The copy is run directly, since the fixture's Qnagent passes --config-dir and would hide the
    // order under test.
    const ProgramResult path = RunProgram(copy, {"config", "path"}, "", environment);
    EXPECT_EQ(path.exit_code, 0) << path.err;
    EXPECT_EQ(path.out, c.folder + "/config.ini\n");
    const ProgramResult get = RunProgram(copy, {"config", "get", "serverUri"}, "", environment);
    EXPECT_EQ(get.exit_code, 0) << get.err;
    // Finding the path and reading a setting must leave no trace; the folder may appear only with
    // the write below.
    EXPECT_FALSE(fs::exists(home + "/.config")) << "a read made the folder";

    const ProgramResult set =
        RunProgram(copy, {"config", "set", "serverUri", "http://own.example"}, "", environment);
    ASSERT_EQ(set.exit_code, 0) << set.err;
    const std::string written = ReadBytes(c.folder + "/config.ini");
    EXPECT_NE(written.find("ServerUri=http://own.example"), std::string::npos) << written;
    // The rows with a portable config.ini are left out; in one of them the folder is the test's
    // own, not made by the program. In the others both the settings folder and its parent are new
    // and must be open to the owner alone.
    if (!c.portable_config) {
      EXPECT_EQ(fs::status(c.folder).permissions(), fs::perms::owner_all);
      EXPECT_EQ(fs::status(fs::path(c.folder).parent_path()).permissions(), fs::perms::owner_all);
    }
    fs::remove_all(dir_ + "/xdg");
    fs::remove_all(dir_ + "/chosen");
  }
}

TEST_F(ConfigTest, ConfigDirIsMadePrivateWhenMissing) {
  namespace fs = std::filesystem;
  // Two levels are missing, so the parent has to be made as well. Unlike the default folder, one
  // named by --config-dir is made even by "config path".
  const std::string missing = dir_ + "/new/settings";
  const ProgramResult path = QnagentBare({"--config-dir", missing, "config", "path"});
  EXPECT_EQ(path.exit_code, 0) << path.err;
  EXPECT_EQ(path.out, missing + "/config.ini\n");
  EXPECT_EQ(fs::status(missing).permissions(), fs::perms::owner_all);

  // A folder that cannot be made is a settings error.
  const ProgramResult bad = QnagentBare({"--config-dir", dir_ + "/config.ini/x", "config", "list"});
  // config.ini is a regular file, so no folder can be made below it.
  EXPECT_EQ(bad.exit_code, 4);
  EXPECT_EQ(bad.out, "");
  EXPECT_TRUE(bad.err.starts_with("qnagent: cannot make the settings folder ")) << bad.err;
  EXPECT_EQ(bad.err.find("Try"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace qnagent::testing
