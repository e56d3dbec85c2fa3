#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>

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

// The command line says what a boolean takes; with --force the value goes
// to the settings class as typed, which refuses what does not convert.
TEST_F(ConfigTest, ABooleanThatDoesNotConvertIsAnErrorAndWritesNothing) {
  const std::string before = ReadConfig();
  const ProgramResult run = Qnagent({"config", "set", "rememberUserName", "maybe"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err,
            "qnagent: config set rememberUserName expects True or False (--force stores the "
            "value as given)\nTry 'qnagent --help'.\n");
  EXPECT_EQ(ReadConfig(), before);
  const ProgramResult forced = Qnagent({"config", "set", "--force", "rememberUserName", "maybe"});
  EXPECT_EQ(forced.exit_code, 2);  // the value typed does not convert
  EXPECT_TRUE(forced.err.starts_with("qnagent: error 13 (")) << forced.err;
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

// A relative HOME would put the settings under whatever folder the program
// starts in: it is ignored, as a relative XDG_CONFIG_HOME is, and the home
// of the user's account is used.
TEST_F(ConfigTest, ARelativeHomeIsIgnored) {
  const struct passwd* account = getpwuid(getuid());
  ASSERT_NE(account, nullptr);
  for (const char* home : {"relhome", "./relhome", ""}) {
    SCOPED_TRACE(home);
    const ProgramResult path = QnagentBare({"config", "path"}, "", {{"HOME", home}});
    EXPECT_EQ(path.exit_code, 0) << path.err;
    EXPECT_EQ(path.out, std::string(account->pw_dir) + "/.config/qnagent/config.ini\n");
  }
}

// The program's folder is the one the system loaded it from, not the one
// whoever starts it names as argv[0]: a "config.ini" there is not used.
TEST_F(ConfigTest, TheProgramsFolderIsNotTakenFromArgvZero) {
  namespace fs = std::filesystem;
  const std::string fake = dir_ + "/fake";
  fs::create_directories(fake);
  std::ofstream(fake + "/config.ini") << "[Profile]\nSSOUrl=https://planted.example\n";
  // Something by the program's name there, as a planted copy would be.
  std::ofstream(fake + "/qnagent") << "#!/bin/sh\n";
  fs::create_directories(dir_ + "/home");
  const ProgramResult path = RunProgram(
      "/bin/bash", {"-c", "exec -a \"$0\" \"$1\" config path", fake + "/qnagent", kProgram}, "",
      CleanEnvironment({{"HOME", dir_ + "/home"}}));
  EXPECT_EQ(path.exit_code, 0) << path.err;
  EXPECT_EQ(path.out, dir_ + "/home/.config/qnagent/config.ini\n");
}

// Settings that another user planted are refused, naming the file and the
// reason, before anything is sent or written: a portable copy of the program
// in a shared folder, with a "config.ini" another user made there, and a
// per-user folder under a shared XDG_CONFIG_HOME that another user made
// first. Run by root (whom the planted file once turned against) and by an
// ordinary user.
TEST_F(ConfigTest, PlantedSettingsAreRefusedBeforeAnythingIsSent) {
  namespace fs = std::filesystem;
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant files as another user";
  constexpr uid_t kPlanter = 64023;
  fs::permissions(dir_, fs::perms(0755));
  // The server's CA where the ordinary user can read it.
  const std::string ca = dir_ + "/ca.pem";
  fs::copy_file(idp_->ca_file(), ca);
  fs::permissions(ca, fs::perms(0644));
  const auto plant = [&](const fs::path& path, fs::perms mode) {
    ASSERT_EQ(chown(path.c_str(), kPlanter, kPlanter), 0);
    fs::permissions(path, mode);
  };
  const auto make_planted_config = [&](const fs::path& folder) {
    std::ofstream(folder / "config.ini") << "[Profile]\nSSOUrl=" << idp_->base_url() << "\n";
    plant(folder / "config.ini", fs::perms(0666));
  };

  // A copy of the program in a world-writable sticky folder, and one in a
  // folder of root's whose config.ini another user owns.
  const fs::path shared = dir_ + "/shared";
  const fs::path program_folder = dir_ + "/program";
  for (const fs::path& folder : {shared, program_folder}) {
    fs::create_directory(folder);
    fs::copy_file(kProgram, folder / "qnagent");
    make_planted_config(folder);
  }
  fs::permissions(shared, fs::perms(01777));
  fs::permissions(program_folder, fs::perms(0755));
  // XDG_CONFIG_HOME shared by all, where another user made qnagent/ first.
  const fs::path xdg = dir_ + "/xdg";
  fs::create_directories(xdg / "qnagent");
  make_planted_config(xdg / "qnagent");
  plant(xdg / "qnagent", fs::perms(0777));
  fs::permissions(xdg, fs::perms(0777));
  const fs::path home = dir_ + "/home";
  fs::create_directory(home);
  fs::permissions(home, fs::perms(0777));

  struct Case {
    const char* name;
    std::string program;
    std::map<std::string, std::string> environment;
    std::string file;
    std::string cause;
  };
  const Case cases[] = {
      {"program in a sticky shared folder",
       (shared / "qnagent").string(),
       {{"HOME", home.string()}},
       (shared / "config.ini").string(),
       "group or others may write its folder " + shared.string()},
      {"program beside another user's config.ini",
       (program_folder / "qnagent").string(),
       {{"HOME", home.string()}},
       (program_folder / "config.ini").string(),
       "it belongs to another user (uid 64023)"},
      {"XDG_CONFIG_HOME shared",
       kProgram,
       {{"HOME", home.string()}, {"XDG_CONFIG_HOME", xdg.string()}},
       (xdg / "qnagent" / "config.ini").string(),
       "its folder " + (xdg / "qnagent").string() + " belongs to another user (uid 64023)"},
  };
  for (const Case& c : cases) {
    for (const bool as_root : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (as_root ? " as root" : " as an ordinary user"));
      idp_->clear_requests();
      const std::string before = ReadBytes(c.file);
      std::vector<std::string> args = {"--cacert",         ca,          "login", kUser,
                                       "--password-stdin", "--remember"};
      std::string program = c.program;
      if (!as_root) {
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", program});
        program = "/usr/bin/setpriv";
      }
      const ProgramResult run =
          RunProgram(program, args, kPassword, CleanEnvironment(c.environment));
      EXPECT_EQ(run.exit_code, 4) << run.err;
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "qnagent: error 1101 (QNAGENT.SettingsFile): cannot read " + c.file +
                             ": " + c.cause + "\n");
      EXPECT_TRUE(idp_->requests().empty()) << "the password was posted";
      EXPECT_EQ(ReadBytes(c.file), before);
      EXPECT_FALSE(fs::exists(c.file + ".lock"));
    }
  }
}

// A lock that another program keeps (`flock -s config.ini.lock` from a
// shell) makes `config set` and `login --remember` fail after a bounded
// wait, naming the lock file, with nothing written.
TEST_F(ConfigTest, AHeldLockEndsAWriteWithAnErrorAfterABoundedWait) {
  const std::string lock = dir_ + "/config.ini.lock";
  int input[2];
  int output[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(pipe(output), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    dup2(input[0], 0);
    dup2(output[1], 1);
    close(input[1]);
    close(output[0]);
    // Holds the lock until its standard input is closed.
    execlp("flock", "flock", "-s", lock.c_str(), "sh", "-c", "echo held; exec cat", nullptr);
    _exit(127);
  }
  close(input[0]);
  close(output[1]);
  char held[5] = {};
  ASSERT_EQ(read(output[0], held, 4), 4);
  close(output[0]);
  const std::string before = ReadConfig();

  const auto start = std::chrono::steady_clock::now();
  auto set = std::async(std::launch::async, [&] {
    return Qnagent({"config", "set", "serverUri", "http://x"});
  });
  auto login = std::async(std::launch::async, [&] {
    return Qnagent({"login", kUser, "--password-stdin", "--remember"}, kPassword);
  });
  const ProgramResult results[] = {set.get(), login.get()};
  const auto waited = std::chrono::steady_clock::now() - start;
  close(input[1]);
  int status = 0;
  waitpid(holder, &status, 0);

  for (const ProgramResult& run : results) {
    EXPECT_EQ(run.exit_code, 4) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "qnagent: error 1101 (QNAGENT.SettingsFile): cannot lock " + dir_ +
                           "/config.ini: another program has held its lock file " + lock +
                           " for 10 seconds\n");
  }
  EXPECT_GE(waited, std::chrono::seconds(9));
  EXPECT_EQ(ReadConfig(), before);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "flock did not hold the lock";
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

// An address setting takes an http or https URL with a host; the message
// says what is wrong without repeating the value (it may hold a password),
// and --force stores it as given.
TEST_F(ConfigTest, AddressSettingsTakeHttpOrHttpsUrlsWithAHost) {
  struct Case {
    const char* name;
    const char* value;
    const char* problem;  // empty: stored
  };
  const Case cases[] = {
      {"SSOUrl", "ftp://sso.example.com", "it does not start with http:// or https://"},
      {"SSOUrl", "sso.example.com", "it does not start with http:// or https://"},
      {"ServiceUrl", "https://", "it names no host"},
      {"CrmUrl", "http://user:Typed-Secret@:8080/x", "it names no host"},
      {"serverUri", "https://[]/", "it names no host"},
      {"CommUrl", "HTTPS://[::1]:8443/a?b", ""},
      {"AssistantUrl", "http://u:p@assist.example.com", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string before = ReadConfig();
    const ProgramResult run = Qnagent({"config", "set", c.name, c.value});
    if (*c.problem == '\0') {
      EXPECT_EQ(run.exit_code, 0) << run.err;
      EXPECT_EQ(Qnagent({"config", "get", c.name}).out, std::string(c.value) + "\n");
      continue;
    }
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(ReadConfig(), before);
    EXPECT_TRUE(run.err.starts_with("qnagent: config set " + std::string(c.name) +
                                    " expects an http or https URL with a host, such as "
                                    "https://sso.example.com, and " +
                                    c.problem + " (--force stores it as given)\n"))
        << run.err;
    EXPECT_EQ(run.err.find("Typed-Secret"), std::string::npos);
    ASSERT_EQ(Qnagent({"config", "set", "--force", c.name, c.value}).exit_code, 0);
    EXPECT_EQ(Qnagent({"config", "get", c.name}).out, std::string(c.value) + "\n");
  }
}

// "config set cacert FILE" keeps the file's full path in a section of the
// program's own; login trusts it as --cacert says, and --cacert wins.
TEST_F(ConfigTest, ARememberedCaFileIsUsedAsCacertIs) {
  const std::filesystem::path ca = idp_->ca_file();
  const std::vector<std::string> login = {"--config-dir", dir_, "login", kUser, "--password-stdin"};
  ASSERT_EQ(QnagentBare(login, kPassword).exit_code, 3);  // the CA is not trusted yet

  // Given relative to the folder it was typed in.
  const ProgramResult set =
      RunProgram("/bin/sh",
                 {"-c", "cd \"$1\" && exec \"$2\" --config-dir \"$3\" config set cacert \"$4\"",
                  "sh", ca.parent_path().string(), kProgram, dir_, ca.filename().string()},
                 "", CleanEnvironment());
  ASSERT_EQ(set.exit_code, 0) << set.err;
  EXPECT_NE(ReadConfig().find("[CommandLine]\nCaCert=" + ca.string() + "\n"), std::string::npos)
      << ReadConfig();
  EXPECT_EQ(QnagentBare({"--config-dir", dir_, "config", "get", "CACERT"}).out, ca.string() + "\n");
  EXPECT_TRUE(QnagentBare({"--config-dir", dir_, "config", "list"})
                  .out.ends_with("\ncacert=" + ca.string() + "\n"));

  const ProgramResult trusted = QnagentBare(login, kPassword);
  EXPECT_EQ(trusted.exit_code, 0) << trusted.err;

  // --cacert wins: a file that holds no certificate fails the post.
  const std::string empty = dir_ + "/empty.pem";
  std::ofstream(empty).close();
  std::vector<std::string> given = {"--cacert", empty};
  given.insert(given.end(), login.begin(), login.end());
  EXPECT_EQ(QnagentBare(given, kPassword).exit_code, 3);

  // A file that went away is refused before anything is sent, naming it.
  EXPECT_EQ(QnagentBare({"--config-dir", dir_, "config", "set", "cacert", empty}).exit_code, 0);
  std::filesystem::remove(empty);
  idp_->clear_requests();
  const ProgramResult gone = QnagentBare(login, kPassword);
  EXPECT_EQ(gone.exit_code, 2);
  EXPECT_TRUE(
      gone.err.starts_with("qnagent: the remembered cacert (qnagent config set cacert "
                           "FILE): cannot use " +
                           empty + ": No such file or directory\n"))
      << gone.err;
  EXPECT_TRUE(idp_->requests().empty());
  const ProgramResult missing =
      QnagentBare({"--config-dir", dir_, "config", "set", "cacert", empty});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_TRUE(missing.err.starts_with("qnagent: config set cacert: cannot use " + empty))
      << missing.err;

  // An empty value forgets it; the component's settings never held it.
  EXPECT_EQ(QnagentBare({"--config-dir", dir_, "config", "set", "cacert", ""}).exit_code, 0);
  EXPECT_EQ(QnagentBare({"--config-dir", dir_, "config", "list"}).out.find("cacert="),
            std::string::npos);
  EXPECT_EQ(QnagentBare(login, kPassword).exit_code, 3);
}

}  // namespace
}  // namespace qnagent::testing
