// qnagent status and qnagent logout, and what a refused remembered password
// says.
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "cli/cli_fixture.h"

namespace qnagent::testing {
namespace {

// Adds two helpers to CliTest: one makes a remembered login, the other reads the state back
// through `status --json`. Every look at the state is a new run of the program or a read of its
// files, so the tests see what a later run finds, not what one process still holds in memory.
class StatusTest : public CliTest {
 protected:
  nlohmann::json StatusJson() {
    const ProgramResult run = Qnagent({"status", "--json"});
    // EXPECT, since GoogleTest's ASSERT macros only compile in functions that return void.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // With exceptions turned off, output that is not JSON gives a discarded value instead of a
    // parse error thrown here.
    return nlohmann::json::parse(run.out, nullptr, false);
  }
  void RememberLogin() {
    // A failing ASSERT in this helper returns from the helper only; the test that called it goes
    // on.
    const ProgramResult run =
        Qnagent({"login", kUser, "--password-stdin", "--remember"}, std::string(kPassword) + "\n");
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }
};

// The second and third cases store the same text and differ only in cipher.key. The expected
// answer moves from "public-default-key" to "administrator-key", so it follows the key file that
// is there.
TEST_F(StatusTest, TellsWhatProtectsTheRememberedPassword) {
  // What an earlier installation stored under the shipped default key.
  const std::string default_key_text =
      "v1:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaG6DmF7j/J6zjHJUmsCzBnQw2u6LMTRyKDRBBdRO0N5o=";
  struct Case {
    const char* name;
    std::string profile;
    const char* key_file;  // or null
    const char* protection;
    const char* shown;
  };
  const Case cases[] = {
      {"nothing remembered", "", nullptr, "none", "Protected by: nothing"},
      {"an old text under the default key",
       "RememberPassword=True\nLastPassword=" + default_key_text + "\n", nullptr,
       "public-default-key", "Protected by: the public default key: UNPROTECTED"},
      {"an administrator's passphrase",
       "RememberPassword=True\nLastPassword=" + default_key_text + "\n", "corporate key\n",
       "administrator-key", "Protected by: an administrator's cipher.key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConfig("RememberUserName=True\nLastUserName=demo\n" + c.profile);
    // The cases share dir_, so a key file left by one would decide the answer of the next. Where
    // there is no file, remove() just returns false.
    std::filesystem::remove(dir_ + "/cipher.key");
    // The temporary stream is closed at the end of the statement, so the key is on disk before the
    // program starts.
    if (c.key_file) std::ofstream(dir_ + "/cipher.key") << c.key_file;
    const nlohmann::json status = StatusJson();
    EXPECT_EQ(status["settings_file"], dir_ + "/config.ini");
    EXPECT_EQ(status["sso_url"], idp_->base_url());
    EXPECT_EQ(status["user_name"], "demo");
    EXPECT_EQ(status["protection"], c.protection);
    // Made a std::string because == on two char pointers would compare addresses. The
    // administrator's case, for instance, expects a remembered password that is not "unprotected".
    EXPECT_EQ(status["password_remembered"], std::string(c.protection) != "none");
    EXPECT_EQ(status["unprotected"], std::string(c.protection) == "public-default-key");
    const ProgramResult text = Qnagent({"status"});
    EXPECT_EQ(text.exit_code, 0) << text.err;
    EXPECT_NE(text.out.find(c.shown), std::string::npos) << text.out;
  }
}

// The program writes cipher.key itself here, and status must tell that file from a passphrase an
// administrator put in the same place.
TEST_F(StatusTest, ARememberedLoginWithoutABusIsInAPrivateKeyFileSaidOutLoud) {
  RememberLogin();
  const nlohmann::json status = StatusJson();
  EXPECT_EQ(status["protection"], "private-key-file");
  EXPECT_EQ(status["keyring_trouble"], nullptr);
  EXPECT_EQ(status["password_remembered"], true);
  struct stat key;
  ASSERT_EQ(stat((dir_ + "/cipher.key").c_str(), &key), 0);
  // The mask drops the file type from st_mode: a regular file with mode 0100600 leaves 0600,
  // access for the owner alone.
  EXPECT_EQ(key.st_mode & 0777, 0600u);
  const ProgramResult text = Qnagent({"status"});
  EXPECT_EQ(text.out.find(kPassword), std::string::npos);
  // "v1:" begins the text stored under the default key in the test above; a new login must not
  // fall back to that form.
  EXPECT_EQ(ReadConfig().find("LastPassword=v1:"), std::string::npos) << ReadConfig();
}

TEST_F(StatusTest, LogoutForgetsThePasswordAndWithAllTheUserName) {
  RememberLogin();
  // The second round logs out with nothing left to forget, which must succeed with the same
  // message and the same settings.
  for (int time = 0; time < 2; ++time) {
    const ProgramResult logout = Qnagent({"logout"});
    EXPECT_EQ(logout.exit_code, 0) << logout.err;
    EXPECT_EQ(logout.out, "The remembered password is forgotten.\n");
    const std::string config = ReadConfig();
    EXPECT_NE(config.find("RememberPassword=False"), std::string::npos) << config;
    // The line break right after "=" is what shows that the value is empty.
    EXPECT_NE(config.find("LastPassword=\n"), std::string::npos) << config;
    EXPECT_NE(config.find("LastUserName=demo"), std::string::npos) << config;
  }
  EXPECT_EQ(StatusJson()["protection"], "none");
  const ProgramResult login = Qnagent({"login"});
  EXPECT_EQ(login.exit_code, 2) << login.err;
  // The two requests are those of RememberLogin, so the count stays at 2 only if this login
  // stopped before it sent anything.
  EXPECT_TRUE(idp_->requests().size() == 2) << "the forgotten password was sent";

  EXPECT_EQ(Qnagent({"logout", "--all"}).exit_code, 0);
  EXPECT_NE(ReadConfig().find("LastUserName=\n"), std::string::npos) << ReadConfig();
  EXPECT_EQ(StatusJson()["user_name"], nullptr);
}

TEST_F(StatusTest, ARefusedRememberedPasswordSaysHowToForgetIt) {
  WriteConfig("RememberPassword=True\n");
  // "-" makes `config set` take the value from standard input, so the wrong password is stored by
  // the program itself.
  ASSERT_EQ(Qnagent({"config", "set", "lastPassword", "-"}, "Wrong-Pa55!\n").exit_code, 0);
  const ProgramResult remembered = Qnagent({"login", kUser});
  EXPECT_EQ(remembered.exit_code, 1) << remembered.err;
  EXPECT_NE(
      remembered.err.find("; the remembered password was refused; `qnagent logout` forgets it"),
      std::string::npos)
      << remembered.err;
  EXPECT_EQ(remembered.err.find("Wrong-Pa55!"), std::string::npos);
  // The same wrong password is still remembered, but this one was typed, so the advice about
  // logout would mislead.
  const ProgramResult typed = Qnagent({"login", kUser, "--password-stdin"}, "Wrong-Pa55!\n");
  EXPECT_EQ(typed.exit_code, 1);
  EXPECT_EQ(typed.err.find("remembered"), std::string::npos) << typed.err;
}

// The program with a real keyring: one session bus and gnome-keyring for a
// whole remembered login, its status and its logout.
TEST_F(StatusTest, WithAKeyringTheKeyIsThereAndLogoutRemovesIt) {
  // After `sh -c`, the word that follows the script becomes $0 (the program), then come $1 the
  // folder, $2 the CA file and $3 the password, so no value needs quoting inside the script. `set
  // -e` does not stop at a failure on the left of && or ||, which lets the last lookup fail and
  // print entry-gone. `cut` passes on seven characters, just "raw256:", so the key stays out of
  // the output.
  const std::string script =
      "set -e\n"
      "dir=$1; ca=$2\n"
      "printf '%s\\n' \"$3\" | \"$0\" --config-dir \"$dir\" --cacert \"$ca\" login demo "
      "--password-stdin --remember >/dev/null\n"
      "\"$0\" --config-dir \"$dir\" --cacert \"$ca\" status --json\n"
      "secret-tool lookup settings-folder \"$dir\" | cut -c1-7\n"
      "\"$0\" --config-dir \"$dir\" --cacert \"$ca\" login >/dev/null && echo login-ok\n"
      "\"$0\" --config-dir \"$dir\" --cacert \"$ca\" logout\n"
      "secret-tool lookup settings-folder \"$dir\" || echo entry-gone\n";
  const ProgramResult run =
      RunProgram(QNAGENT_KEYRING_SESSION,
                 {"keyring", "sh", "-c", script, kProgram, dir_, idp_->ca_file(), kPassword}, "",
                 CleanEnvironment());
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // The JSON must fill exactly the first line; everything after its line break is compared as a
  // whole.
  const size_t end = run.out.find('\n');
  const nlohmann::json status = nlohmann::json::parse(run.out.substr(0, end), nullptr, false);
  EXPECT_EQ(status["protection"], "keyring") << run.out;
  EXPECT_EQ(run.out.substr(end + 1),
            "raw256:\nlogin-ok\nThe remembered password is forgotten.\nentry-gone\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/cipher.key"));
}

}  // namespace
}  // namespace qnagent::testing
