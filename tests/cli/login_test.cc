#include <nlohmann/json.hpp>

#include "cli/cli_fixture.h"

namespace qnagent::testing {
namespace {

using LoginTest = CliTest;

bool IsOneLine(const std::string& text) {
  return !text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1;
}

TEST_F(LoginTest, PrintsTheFiveFieldsAsLinesInTheirOrder) {
  const ProgramResult run = Qnagent({"login", kUser, "--password-stdin"}, "demo-pass-2026\n");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, ExpectedText(kUser));
  EXPECT_EQ(run.err, "");
  // Both posts carried the user's credentials.
  ASSERT_EQ(idp_->requests().size(), 2u);
  EXPECT_EQ(SentField(1, "name"), kUser);
  EXPECT_EQ(SentField(1, "password"), kPassword);
}

TEST_F(LoginTest, JsonIsOneObjectWithTheFiveKeysInOrder) {
  const ProgramResult run = Qnagent(
      {"login", kUser, "--json", "--password-stdin", "--entity-id", "urn:example:sp"}, kPassword);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_TRUE(IsOneLine(run.out)) << run.out;
  const auto json = nlohmann::ordered_json::parse(run.out);
  const LoginFields f = TestIdp::FieldsFor(kUser, idp_->issued_request_ids().back());
  const nlohmann::ordered_json expected = {{"SAMLResponse", f.saml_response},
                                           {"ssoToken", f.sso_token},
                                           {"checkTime", f.check_time},
                                           {"cipherCode", f.cipher_code},
                                           {"iv", f.iv}};
  EXPECT_EQ(json.dump(), expected.dump());
  EXPECT_EQ(SentField(0, "entityId"), "urn:example:sp");
}

TEST_F(LoginTest, TakesThePasswordFromStdinBeforeTheRememberedOne) {
  struct Case {
    const char* name;
    const char* input;
    bool remembered_wrong_password;
  };
  const Case cases[] = {
      {"line feed", "demo-pass-2026\nnext line\n", false},
      {"carriage return and line feed", "demo-pass-2026\r\n", false},
      {"no line end", "demo-pass-2026", false},
      {"stdin wins over remembered", "demo-pass-2026\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    idp_->clear_requests();
    WriteConfig(c.remembered_wrong_password ? "RememberPassword=True\n" : "");
    if (c.remembered_wrong_password) {
      ASSERT_EQ(Qnagent({"config", "set", "lastPassword", "-"}, "remembered-wrong\n").exit_code, 0);
    }
    const ProgramResult run = Qnagent({"login", kUser, "--password-stdin"}, c.input);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(SentField(0, "password"), kPassword);
  }
}

TEST_F(LoginTest, UsesTheRememberedPasswordWhenStdinIsNotATerminal) {
  WriteConfig("RememberPassword=True\n");
  ASSERT_EQ(Qnagent({"config", "set", "lastPassword", "-"}, "demo-pass-2026\n").exit_code, 0);
  const ProgramResult run = Qnagent({"login", kUser});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, ExpectedText(kUser));
  EXPECT_EQ(SentField(0, "password"), kPassword);
}

TEST_F(LoginTest, WithoutAnyPasswordSourceItIsAUsageError) {
  struct Case {
    const char* name;
    const char* profile;
    const char* stored_password;  // null: none stored
    std::vector<std::string> args;
    const char* input;
  };
  const Case cases[] = {
      {"nothing remembered", "", nullptr, {"login", kUser}, ""},
      {"remembered but not enabled", "RememberPassword=False\n", kPassword, {"login", kUser}, ""},
      {"enabled but empty", "RememberPassword=True\n", nullptr, {"login", kUser}, ""},
      {"empty stdin",
       "RememberPassword=True\n",
       kPassword,
       {"login", kUser, "--password-stdin"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConfig(c.profile);
    if (c.stored_password) {
      ASSERT_EQ(Qnagent({"config", "set", "lastPassword", c.stored_password}).exit_code, 0);
    }
    idp_->clear_requests();
    const ProgramResult run = Qnagent(c.args, c.input);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("qnagent: ")) << run.err;
    EXPECT_NE(run.err.find("Usage: qnagent"), std::string::npos) << run.err;
    EXPECT_TRUE(idp_->requests().empty());
  }
}

TEST_F(LoginTest, AsksOnTheTerminalWithoutEchoBeforeUsingTheRememberedPassword) {
  WriteConfig("RememberPassword=True\n");
  ASSERT_EQ(Qnagent({"config", "set", "lastPassword", "remembered-wrong"}).exit_code, 0);
  const ProgramResult run =
      RunOnTerminal(kProgram, {"--config-dir", dir_, "--cacert", idp_->ca_file(), "login", kUser},
                    CleanEnvironment(), "Password: ", kPassword);
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(SentField(0, "password"), kPassword);
  // The terminal turns "\n" into "\r\n" on output.
  std::string shown = run.out;
  std::erase(shown, '\r');
  EXPECT_NE(shown.find(ExpectedText(kUser)), std::string::npos) << shown;
  EXPECT_EQ(shown.find(kPassword), std::string::npos) << "the password was echoed: " << shown;
}

TEST_F(LoginTest, TakesTheUserNameFromTheCommandLineOrTheRememberedOne) {
  struct Case {
    const char* name;
    const char* profile;
    bool give_user;
    int exit_code;
  };
  const Case cases[] = {
      {"remembered", "RememberUserName=True\nLastUserName=demo\n", false, 0},
      {"given wins over remembered", "RememberUserName=True\nLastUserName=someone\n", true, 0},
      {"given, nothing remembered", "", true, 0},
      {"remembered but not enabled", "RememberUserName=False\nLastUserName=demo\n", false, 2},
      {"enabled but empty", "RememberUserName=True\n", false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConfig(c.profile);
    idp_->clear_requests();
    std::vector<std::string> args = {"login", "--password-stdin"};
    if (c.give_user) args.push_back(kUser);
    const ProgramResult run = Qnagent(args, kPassword);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    if (c.exit_code == 0) {
      EXPECT_EQ(SentField(0, "name"), kUser);
      EXPECT_EQ(run.out, ExpectedText(kUser));
    } else {
      EXPECT_NE(run.err.find("Usage: qnagent"), std::string::npos) << run.err;
      EXPECT_TRUE(idp_->requests().empty());
    }
  }
}

TEST_F(LoginTest, RememberStoresTheAccountForTheNextLogin) {
  const ProgramResult first =
      Qnagent({"login", kUser, "--password-stdin", "--remember"}, "demo-pass-2026\n");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, ExpectedText(kUser));
  const std::string stored = ReadConfig();
  EXPECT_NE(stored.find("RememberUserName=True"), std::string::npos) << stored;
  EXPECT_NE(stored.find("RememberPassword=True"), std::string::npos) << stored;
  EXPECT_NE(stored.find("LastUserName=demo"), std::string::npos) << stored;
  EXPECT_NE(stored.find("LastPassword="), std::string::npos) << stored;
  EXPECT_EQ(stored.find(kPassword), std::string::npos) << "stored in the clear: " << stored;

  idp_->clear_requests();
  const ProgramResult second = Qnagent({"login"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, ExpectedText(kUser));
  EXPECT_EQ(SentField(0, "name"), kUser);
  EXPECT_EQ(SentField(0, "password"), kPassword);
}

TEST_F(LoginTest, RememberStoresNothingWhenTheLoginFails) {
  const std::string before = ReadConfig();
  const ProgramResult run =
      Qnagent({"login", kUser, "--password-stdin", "--remember"}, "Wrong-Pa55\n");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(ReadConfig(), before);
}

TEST_F(LoginTest, RefusedAccountsExitWithOneErrorLineAndNeverThePassword) {
  struct Case {
    const char* user;
    const char* password;
    const char* description;
  };
  const Case cases[] = {
      {"demo", "Wrong-Pa55!", "用户名或者密码错误。"},
      {"locked", "Locked-Pa55", "账号被锁定。"},
      {"fresh", "Fresh-Pa55", "账号尚未激活。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    const ProgramResult run =
        Qnagent({"login", c.user, "--password-stdin"}, std::string(c.password) + "\n");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              std::string("qnagent: error 5 (qnLogin.clsSSO.loginIDP): ") + c.description + "\n");
  }
}

TEST_F(LoginTest, AServerThatRepeatsThePasswordDoesNotGetItPrinted) {
  idp_->set_first_reply("no entry for demo / Echoed-Secret-77 today");
  const ProgramResult run =
      Qnagent({"login", kUser, "--password-stdin", "--json"}, "Echoed-Secret-77\n");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(IsOneLine(run.err)) << run.err;
  EXPECT_TRUE(run.err.starts_with("qnagent: error 5 (qnLogin.clsSSO.loginIDP): ")) << run.err;
  EXPECT_EQ(run.err.find("Echoed-Secret-77"), std::string::npos) << run.err;
}

TEST_F(LoginTest, TrustsOnlyTheGivenCaFileOrSslCertFile) {
  const std::vector<std::string> login = {"--config-dir", dir_, "login", kUser, "--password-stdin"};

  const ProgramResult untrusted = QnagentBare(login, kPassword);
  EXPECT_EQ(untrusted.exit_code, 1);
  EXPECT_EQ(untrusted.out, "");
  EXPECT_TRUE(IsOneLine(untrusted.err) && untrusted.err.starts_with("qnagent: error "))
      << untrusted.err;
  EXPECT_EQ(untrusted.err.find(kPassword), std::string::npos);

  const ProgramResult by_variable =
      QnagentBare(login, kPassword, {{"SSL_CERT_FILE", idp_->ca_file()}});
  EXPECT_EQ(by_variable.exit_code, 0) << by_variable.err;
  EXPECT_EQ(by_variable.out, ExpectedText(kUser));
}

TEST_F(LoginTest, AnUnreachableServerIsOneErrorLine) {
  std::ofstream(dir_ + "/config.ini", std::ios::trunc) << "[Profile]\nSSOUrl=https://127.0.0.1:1\n";
  const ProgramResult run = Qnagent({"login", kUser, "--password-stdin"}, kPassword);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(IsOneLine(run.err) && run.err.starts_with("qnagent: error ")) << run.err;
  EXPECT_EQ(run.err.find(kPassword), std::string::npos);
}

}  // namespace
}  // namespace qnagent::testing
