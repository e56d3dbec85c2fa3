#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli/cli_fixture.h"
#include "support/local_servers.h"

namespace qnagent::testing {
namespace {

// Adds a server that accepts connections but stays silent, for the tests in which a post has to
// hang.
class LoginTest : public CliTest {
 protected:
  // Points the profile at a loopback server that accepts connections and
  // never answers; the caller closes `*listener`.
  void UseASilentServer(int* listener) {
    *listener = socket(AF_INET, SOCK_STREAM, 0);
    // The assertions return from this helper only, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    // They also need a void function, which is why the socket is handed back through a pointer.
    ASSERT_GE(*listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero, which lets the system pick a free one; getsockname below reads back
    // which it was.
    ASSERT_EQ(bind(*listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Once the socket listens, the system completes connections by itself, so a client connects
    // and then waits for an answer even if nobody calls accept.
    ASSERT_EQ(listen(*listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(*listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::ofstream(dir_ + "/config.ini", std::ios::trunc)
        << "[Profile]\nSSOUrl=http://127.0.0.1:" << ntohs(address.sin_port) << "\n";
  }
};

// True when the first line feed is also the last character: "a\n" passes, while "a", "a\nb\n" and
// the empty text do not.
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
  // The ordered type keeps the keys as they were printed. With the plain json type they would be
  // sorted and the order could not be checked.
  const auto json = nlohmann::ordered_json::parse(run.out);
  const LoginFields f = TestIdp::FieldsFor(kUser, idp_->issued_request_ids().back());
  const nlohmann::ordered_json expected = {{"SAMLResponse", f.saml_response},
                                           {"ssoToken", f.sso_token},
                                           {"checkTime", f.check_time},
                                           {"cipherCode", f.cipher_code},
                                           {"iv", f.iv}};
  // The texts are compared, not the objects, so that a different order of the keys fails.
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
    // This rewrites config.ini, so it must come before the password is stored below, or it would
    // erase it.
    WriteConfig(c.remembered_wrong_password ? "RememberPassword=True\n" : "");
    if (c.remembered_wrong_password) {
      // The remembered password is wrong on purpose: the login can succeed only with the one from
      // standard input.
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
  // No input and no --password-stdin are given. Standard input is not a terminal here, so the
  // program cannot ask and takes the stored password.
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
    bool no_password_entered;
  };
  // Storing a password is not enough, since RememberPassword must be on as well. With
  // --password-stdin the input is binding: when it is empty the login is refused, even though a
  // usable password is stored and enabled.
  const Case cases[] = {
      {"nothing remembered", "", nullptr, {"login", kUser}, "", false},
      {"remembered but not enabled",
       "RememberPassword=False\n",
       kPassword,
       {"login", kUser},
       "",
       false},
      {"enabled but empty", "RememberPassword=True\n", nullptr, {"login", kUser}, "", false},
      {"empty stdin",
       "RememberPassword=True\n",
       kPassword,
       {"login", kUser, "--password-stdin"},
       "",
       true},
      {"empty line on stdin", "", nullptr, {"login", kUser, "--password-stdin"}, "\nrest\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConfig(c.profile);
    if (c.stored_password) {
      ASSERT_EQ(Qnagent({"config", "set", "lastPassword", "-"}, c.stored_password).exit_code, 0);
    }
    // Cleared after the setup and just before the login, so the check at the end of the loop shows
    // that this login sent nothing.
    idp_->clear_requests();
    const ProgramResult run = Qnagent(c.args, c.input);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("qnagent: ")) << run.err;
    // The error is a short message and not the whole usage text.
    EXPECT_EQ(run.err.find("Usage: qnagent"), std::string::npos) << run.err;
    // An empty password is refused as such, without pointing to the help.
    EXPECT_EQ(run.err == "qnagent: no password entered\n", c.no_password_entered) << run.err;
    EXPECT_TRUE(idp_->requests().empty());
  }
}

TEST_F(LoginTest, AsksOnTheTerminalWithoutEchoBeforeUsingTheRememberedPassword) {
  WriteConfig("RememberPassword=True\n");
  // With a wrong password remembered and enabled, success proves that the typed one was asked for
  // and used.
  ASSERT_EQ(Qnagent({"config", "set", "lastPassword", "-"}, "remembered-wrong").exit_code, 0);
  // The runner is told which prompt to expect and what to answer. The program's messages arrive in
  // run.out as well, because a terminal does not keep output and errors apart.
  const ProgramResult run =
      RunOnTerminal(kProgram, {"--config-dir", dir_, "--cacert", idp_->ca_file(), "login", kUser},
                    CleanEnvironment(), "Password: ", kPassword);
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(SentField(0, "password"), kPassword);
  // The terminal turns "\n" into "\r\n" on output.
  std::string shown = run.out;
  // Without this the lines would end in "\r\n" and could not match ExpectedText.
  std::erase(shown, '\r');
  EXPECT_NE(shown.find(ExpectedText(kUser)), std::string::npos) << shown;
  EXPECT_EQ(shown.find(kPassword), std::string::npos) << "the password was echoed: " << shown;
}

TEST_F(LoginTest, AnEmptyAnswerAtThePromptIsRefusedBeforeAnythingIsSent) {
  const ProgramResult run =
      RunOnTerminal(kProgram, {"--config-dir", dir_, "--cacert", idp_->ca_file(), "login", kUser},
                    CleanEnvironment(), "Password: ", "");
  EXPECT_EQ(run.exit_code, 2) << run.out;
  EXPECT_NE(run.out.find("qnagent: no password entered"), std::string::npos) << run.out;
  // The refusal does not point to the help, since the command line itself was right.
  EXPECT_EQ(run.out.find("Try"), std::string::npos) << run.out;
  EXPECT_TRUE(idp_->requests().empty());
}

TEST_F(LoginTest, ThePasswordToRememberIsTypedWithoutEchoOnATerminal) {
  const ProgramResult run =
      RunOnTerminal(kProgram, {"--config-dir", dir_, "config", "set", "lastPassword", "-"},
                    CleanEnvironment(), "Password: ", kPassword);
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(run.out.find(kPassword), std::string::npos) << "echoed: " << run.out;
  // Storing the password does not switch its use on, so this setting is needed before the login
  // below can rely on it.
  ASSERT_EQ(Qnagent({"config", "set", "rememberPwd", "True"}).exit_code, 0);
  const ProgramResult login = Qnagent({"login", kUser});
  EXPECT_EQ(login.exit_code, 0) << login.err;
  EXPECT_EQ(SentField(0, "password"), kPassword);
}

TEST_F(LoginTest, TakesTheUserNameFromTheCommandLineOrTheRememberedOne) {
  struct Case {
    const char* name;
    const char* profile;
    bool give_user;
    int exit_code;
  };
  // The remembered name counts only while RememberUserName is on, and a name on the command line
  // wins over it: the second row would otherwise send "someone".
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
    // The password comes from standard input in each row, so a failure can only be due to the user
    // name.
    std::vector<std::string> args = {"login", "--password-stdin"};
    if (c.give_user) args.push_back(kUser);
    const ProgramResult run = Qnagent(args, kPassword);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    if (c.exit_code == 0) {
      EXPECT_EQ(SentField(0, "name"), kUser);
      EXPECT_EQ(run.out, ExpectedText(kUser));
    } else {
      // A missing user name is a mistake in the command line, so this message does point to the
      // help, unlike the one for an empty password.
      EXPECT_NE(run.err.find("Try 'qnagent --help'."), std::string::npos) << run.err;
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
  // --remember switches both settings on as well as storing the name and the password; without the
  // switches the second login below would ignore them.
  EXPECT_NE(stored.find("RememberUserName=True"), std::string::npos) << stored;
  EXPECT_NE(stored.find("RememberPassword=True"), std::string::npos) << stored;
  EXPECT_NE(stored.find("LastUserName=demo"), std::string::npos) << stored;
  EXPECT_NE(stored.find("LastPassword="), std::string::npos) << stored;
  EXPECT_EQ(stored.find(kPassword), std::string::npos) << "stored in the clear: " << stored;

  // Makes index 0 below refer to the second login and not to the first.
  idp_->clear_requests();
  // Neither a name nor a password is given, so both have to come from what the first login stored.
  const ProgramResult second = Qnagent({"login"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, ExpectedText(kUser));
  EXPECT_EQ(SentField(0, "name"), kUser);
  EXPECT_EQ(SentField(0, "password"), kPassword);
}

TEST_F(LoginTest, RememberStoresNothingWhenTheLoginFails) {
  // The file is compared as a whole, so neither the name nor one of the switches may have been
  // written before the server's answer was known.
  const std::string before = ReadConfig();
  const ProgramResult run =
      Qnagent({"login", kUser, "--password-stdin", "--remember"}, "Wrong-Pa55\n");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(ReadConfig(), before);
}

// Every status word has its message in login_idp_test.cc; here how the
// program shows one.
TEST_F(LoginTest, ARefusedAccountExitsWithOneErrorLineAndNeverThePassword) {
  const ProgramResult run = Qnagent({"login", "locked", "--password-stdin"}, "Locked-Pa55\n");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "qnagent: error 5 (qnLogin.clsSSO.loginIDP): 账号被锁定。\n");
}

TEST_F(LoginTest, AServerThatRepeatsThePasswordDoesNotGetItPrinted) {
  // The server's first answer is replaced by a text that repeats the password, as a careless error
  // page might.
  idp_->set_first_reply("no entry for demo / Echoed-Secret-77 today");
  const ProgramResult run =
      Qnagent({"login", kUser, "--password-stdin", "--json"}, "Echoed-Secret-77\n");
  EXPECT_EQ(run.exit_code, 3);  // not an account refusal: the reply was not understood
  EXPECT_EQ(run.out, "");
  ASSERT_TRUE(IsOneLine(run.err)) << run.err;
  const auto error = nlohmann::ordered_json::parse(run.err).at("error");
  EXPECT_EQ(error.at("number"), 5);
  EXPECT_EQ(error.at("source"), "qnLogin.clsSSO.loginIDP");
  // With --json the error is an object too, and its kind separates a reply that could not be
  // understood from a refused account.
  EXPECT_EQ(error.at("kind"), "network");
  EXPECT_EQ(run.err.find("Echoed-Secret-77"), std::string::npos) << run.err;
}

// Only the server's text is searched for the password; the program's own
// texts (host names, system errors) show as they are, whatever it is.
TEST_F(LoginTest, ErrorsShowOurTextsWholeAndTheServersMaskedOrLeftOut) {
  const std::string network =
      "qnagent: error 5 (qnLogin.clsSSO.loginIDP): "
      "您的计算机不能正常访问晨帆网，请检查您的网络是否正常:";
  const std::string refused =
      "qnagent: error 1002 (QNAGENT.HttpPost): POST to 127.0.0.1:1 failed: connection refused\n";
  const std::string left_out =
      "(the server's text is left out: the password is too short to be masked in it)";
  struct Case {
    std::string password;
    std::optional<std::string> first_reply;  // nullopt: the server is not there
    std::string err;
  };
  const Case cases[] = {
      {"c", std::nullopt, refused},
      {"0", std::nullopt, refused},
      {"1.0", std::nullopt, refused},
      {"e", "the reply here", network + left_out + "\n"},
      {"Echo\"ed\\Se/7\xC3\xA9", R"({"pw":"Echo\"ed\\Se\/7\u00E9"} or Echo\"ed\\Se/7\u00e9)",
       network + R"({"pw":"********"} or ********)" + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    if (c.first_reply) {
      WriteConfig("");
      idp_->set_first_reply(c.first_reply);
    } else {
      std::ofstream(dir_ + "/config.ini", std::ios::trunc)
          << "[Profile]\nSSOUrl=https://127.0.0.1:1\n";
    }
    const ProgramResult run = Qnagent({"login", kUser, "--password-stdin"}, c.password + "\n");
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_EQ(run.err, c.err);
    const ProgramResult traced =
        Qnagent({"-v", "login", kUser, "--password-stdin"}, c.password + "\n");
    EXPECT_TRUE(traced.err.ends_with(c.err)) << traced.err;
    if (c.password.size() < 4) {
      EXPECT_EQ(traced.err.find('*'), std::string::npos) << traced.err;
    }
  }
}

// The server's text reaches the error line with its C0 and C1 controls
// blanked: U+009B alone is a CSI to many terminals.
TEST_F(LoginTest, ControlCharactersFromTheServerNeverReachTheTerminal) {
  const std::string network = "您的计算机不能正常访问晨帆网，请检查您的网络是否正常:";
  struct Case {
    std::string reply;
    std::string shown;
  };
  const Case cases[] = {
      {"a\xC2\x9B"
       "2J",
       "a 2J"},
      {"b\x1B[31mred", "b [31mred"},
      {"c\xC2\x85\xC2\x80\xC2\x9F|", "c   |"},
      {"d\r\nforged: 1\x7F", "d  forged: 1 "},
      {"e\xC2\xA0\xC2\xA9 \xE2\x80\xA8", "e\xC2\xA0\xC2\xA9 \xE2\x80\xA8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    idp_->set_first_reply(c.reply);
    const ProgramResult run = Qnagent({"-v", "login", kUser, "--password-stdin"}, kPassword);
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_TRUE(run.err.ends_with("qnagent: error 5 (qnLogin.clsSSO.loginIDP): " + network +
                                  c.shown + "\n"))
        << run.err;
    const ProgramResult json = Qnagent({"login", kUser, "--password-stdin", "--json"}, kPassword);
    EXPECT_EQ(nlohmann::json::parse(json.err).at("error").at("description"), network + c.shown);
  }
}

TEST_F(LoginTest, TrustsOnlyTheGivenCaFileOrSslCertFile) {
  const std::vector<std::string> login = {"--config-dir", dir_, "login", kUser, "--password-stdin"};

  // One error line, then how to trust a private authority.
  const ProgramResult untrusted = QnagentBare(login, kPassword);
  EXPECT_EQ(untrusted.exit_code, 3);
  EXPECT_EQ(untrusted.out, "");
  const size_t first_end = untrusted.err.find('\n') + 1;
  EXPECT_TRUE(untrusted.err.starts_with("qnagent: error 1004 ")) << untrusted.err;
  EXPECT_EQ(untrusted.err.substr(first_end),
            "qnagent: hint: to trust a private certificate authority, give its certificate with "
            "--cacert FILE (or remember it: qnagent config set cacert FILE), set "
            "SSL_CERT_FILE=FILE, or add it to the system store (update-ca-certificates)\n");
  EXPECT_EQ(untrusted.err.find(kPassword), std::string::npos);

  const ProgramResult by_variable =
      QnagentBare(login, kPassword, {{"SSL_CERT_FILE", idp_->ca_file()}});
  EXPECT_EQ(by_variable.exit_code, 0) << by_variable.err;
  EXPECT_EQ(by_variable.out, ExpectedText(kUser));
}

TEST_F(LoginTest, AnUnreachableServerIsOneErrorLine) {
  // Nothing is expected to listen on port 1, so the connection is refused at once and no time
  // limit is needed.
  std::ofstream(dir_ + "/config.ini", std::ios::trunc) << "[Profile]\nSSOUrl=https://127.0.0.1:1\n";
  const ProgramResult run = Qnagent({"login", kUser, "--password-stdin"}, kPassword);
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(IsOneLine(run.err) && run.err.starts_with("qnagent: error ")) << run.err;
  EXPECT_EQ(run.err.find(kPassword), std::string::npos);
}

// The export lines, run by a shell, set the five variables to exactly the
// five values, whatever quotes or blanks they hold.
TEST_F(LoginTest, ExportPrintsShellAssignmentsThatEvalBack) {
  // The value holds what a shell would act on: a quote that could end the quoting, a variable, a
  // command substitution, a backslash and separators. It has no double quote, because that would
  // end the HTML attribute it is placed in below.
  const std::string tricky = "it's $HOME `id` \\ ;|&' x";
  idp_->set_second_page(
      "<input name=\"SAMLResponse\" value=\"PHNhbWw+\">"
      "<input name=\"ssoToken\" value=\"" +
      tricky +
      "\">"
      "<input name=\"checkTime\" value=\"\">"
      "<input name=\"cipherCode\" value=\"c'c\">"
      "<input name=\"iv\" value=\"00ff\">");
  const ProgramResult run = Qnagent({"login", kUser, "--password-stdin", "--export"}, kPassword);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("export QNAGENT_SAML_RESPONSE='PHNhbWw+'\n")) << run.out;
  // printf repeats its format for each argument and so puts a bar after each value. The empty
  // checkTime shows as two bars in a row, which tells an empty value from one that was left out.
  const std::string script = run.out +
                             "printf '%s|' \"$QNAGENT_SAML_RESPONSE\" \"$QNAGENT_SSO_TOKEN\" "
                             "\"$QNAGENT_CHECK_TIME\" \"$QNAGENT_CIPHER_CODE\" \"$QNAGENT_IV\"";
  const ProgramResult shell = RunProgram("/bin/sh", {"-c", script}, "", CleanEnvironment());
  ASSERT_EQ(shell.exit_code, 0) << shell.err;
  EXPECT_EQ(shell.out, "PHNhbWw+|" + tricky + "||c'c|00ff|");
}

// A value with a line break could forge a line of its own, an escape could
// drive the terminal: the line and export outputs refuse it, JSON escapes it.
TEST_F(LoginTest, AControlCharacterInAValueIsRefusedUnlessJson) {
  // A line feed, an escape character and a control character above the ASCII range, written as two
  // UTF-8 bytes. The last literal is split because "2" is a hex digit and would be taken into the
  // escape before it.
  for (const std::string token : {"ST-1\nssoToken=forged", "ST-\x1b]0;title\x07",
                                  "ST-\xc2\x9b"
                                  "2J"}) {
    SCOPED_TRACE(token);
    idp_->set_second_page(
        "<input name=\"SAMLResponse\" value=\"x\">"
        "<input name=\"ssoToken\" value=\"" +
        token +
        "\">"
        "<input name=\"checkTime\" value=\"1\">"
        "<input name=\"cipherCode\" value=\"c\">"
        "<input name=\"iv\" value=\"v\">");
    WriteConfig("");
    // Null stands for the default line output. The casts give both elements one type, without
    // which the type of the list could not be deduced.
    for (const char* mode :
         {static_cast<const char*>("--export"), static_cast<const char*>(nullptr)}) {
      // --remember is given to check that a refused result also stops the account from being
      // stored.
      std::vector<std::string> args = {"login", kUser, "--password-stdin", "--remember"};
      if (mode) args.push_back(mode);
      const ProgramResult run = Qnagent(args, kPassword);
      EXPECT_EQ(run.exit_code, 3);
      EXPECT_EQ(run.out, "");
      EXPECT_TRUE(IsOneLine(run.err)) << run.err;
      // The message has to name the offending field and the way out, which is --json.
      EXPECT_NE(run.err.find("ssoToken"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("--json"), std::string::npos) << run.err;
      EXPECT_EQ(ReadConfig().find("LastUserName"), std::string::npos) << "remembered anyway";
    }
    const ProgramResult json = Qnagent({"login", kUser, "--password-stdin", "--json"}, kPassword);
    ASSERT_EQ(json.exit_code, 0) << json.err;
    EXPECT_TRUE(IsOneLine(json.out)) << json.out;
    // Parsing gives the token back unchanged, so the JSON output escaped the control character and
    // did not drop it.
    EXPECT_EQ(nlohmann::json::parse(json.out).at("ssoToken"), token);
  }
}

// The spellings of `text` a trace could leak it in: as typed, form-encoded
// (blank as "+" or "%20", hex in either case) and HTML-escaped.
std::vector<std::string> Spellings(const std::string& text) {
  std::string plus, upper, lower, html;
  const auto hex = [](unsigned char c, const char* digits) {
    // The high and low four bits pick one digit each: "&" is 0x26 and becomes "%26".
    return std::string{'%', digits[c >> 4], digits[c & 15]};
  };
  for (const char ch : text) {
    // A plain char can be negative for bytes from 0x80 on, which std::isalnum does not accept and
    // which would give a wrong index after the shift.
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = std::isalnum(c) || ch == '-' || ch == '_' || ch == '.' || ch == '~';
    // This one differs from the next only in writing a blank as "+" and not as "%20".
    plus += plain ? std::string(1, ch) : ch == ' ' ? "+" : hex(c, "0123456789ABCDEF");
    upper += plain ? std::string(1, ch) : hex(c, "0123456789ABCDEF");
    lower += plain ? std::string(1, ch) : hex(c, "0123456789abcdef");
    html += ch == '&'   ? "&amp;"
            : ch == '<' ? "&lt;"
            : ch == '>' ? "&gt;"
            : ch == '"' ? "&quot;"
                        : std::string(1, ch);
  }
  // For a text of letters, digits and dashes the five spellings are the same, so the repeats only
  // cost time.
  return {text, plus, upper, lower, html};
}

TEST_F(LoginTest, VerboseTracesEachPostAndStepButNoSecret) {
  const ProgramResult run = Qnagent({"-v", "login", kUser, "--password-stdin"}, kPassword);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, ExpectedText(kUser));
  // "password(14)" is the length of the fixture's password: the trace shows how long a secret is,
  // not what it is.
  for (const char* expected :
       {"login step 1 of 2", "login step 2 of 2", "/idpSSO", "status 200", "password(14)", "ms"}) {
    EXPECT_NE(run.err.find(expected), std::string::npos) << expected << " in " << run.err;
  }
  // The expected values depend on the request id, so they are built from the latest one the server
  // issued. That id counts as a secret too and is looked for below.
  const LoginFields f = TestIdp::FieldsFor(kUser, idp_->issued_request_ids().back());
  for (const std::string& secret : {f.saml_response, f.sso_token, f.check_time, f.cipher_code, f.iv,
                                    idp_->issued_request_ids().back()}) {
    EXPECT_EQ(run.err.find(secret), std::string::npos) << secret << " in " << run.err;
  }
  for (const std::string& spelling : Spellings(kPassword)) {
    EXPECT_EQ(run.err.find(spelling), std::string::npos) << spelling;
  }

  // Refused passwords that need encoding; the server echoes one back.
  for (const std::string password : {"Se cr&t<1>%41\"x", "p+w %2f \xC3\xA9t\xC3\xA9"}) {
    for (const bool echo : {false, true}) {
      SCOPED_TRACE(password);
      // Without a set reply the server refuses the password in its normal way and the exit status
      // is 1. With one that repeats the password the reply is not understood and the status is 3,
      // and the trace must hide the password in both cases.
      idp_->set_first_reply(echo ? std::optional<std::string>("no " + password) : std::nullopt);
      const ProgramResult refused =
          Qnagent({"--verbose", "login", kUser, "--password-stdin"}, password + "\n");
      EXPECT_EQ(refused.exit_code, echo ? 3 : 1) << refused.err;
      EXPECT_NE(refused.err.find("login step 1 of 2"), std::string::npos) << refused.err;
      // The typed form alone would not do: the trace is about form posts and HTML replies, where
      // the password can appear encoded.
      for (const std::string& spelling : Spellings(password)) {
        EXPECT_EQ(refused.err.find(spelling), std::string::npos)
            << spelling << " in " << refused.err;
      }
    }
  }
}

TEST_F(LoginTest, TimeLimitsBoundThePosts) {
  int listener = -1;
  // Stops the test when the server could not be set up; otherwise the login would run against the
  // fixture's normal server.
  ASSERT_NO_FATAL_FAILURE(UseASilentServer(&listener));
  const ProgramResult run =
      Qnagent({"--max-time", "0.5", "login", kUser, "--password-stdin"}, kPassword);
  // Closed before the checks, so that the socket is released whatever they find.
  close(listener);
  EXPECT_EQ(run.exit_code, 3) << run.err;
  // The limit that was given must appear in the message, which shows that the option and not some
  // default ended the post.
  EXPECT_TRUE(run.err.starts_with("qnagent: error 1003 ")) << run.err;
  // The default minute would outlast the runner's own limit.
  EXPECT_NE(run.err.find("within 0.5 s"), std::string::npos) << run.err;
}

// Ctrl-C while a post waits: the program ends by SIGINT, which a shell
// reports as status 130, and prints no result.
TEST_F(LoginTest, AnInterruptedLoginEndsByTheSignal) {
  int listener = -1;
  ASSERT_NO_FATAL_FAILURE(UseASilentServer(&listener));
  // The runner's own time limit ends a program that is not interrupted;
  // the interrupt comes once the program has connected.
  std::thread interrupter([&] {
    // Returns once the program has connected, so the signal cannot arrive before the login has
    // started.
    const int connection = accept(listener, nullptr, nullptr);
    // Leaves the program time to send its post and begin waiting for the answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // RunProgram returns only after the program has ended and gives no process id beforehand, so
    // the process is searched for in /proc.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string cmdline = entry.path().string() + "/cmdline";
      std::ifstream in(cmdline, std::ios::binary);
      std::string words((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The words in cmdline are separated by zero bytes, so this compares the whole first word.
      // The test's own folder among the arguments keeps the signal from other runs of the program.
      // Entries of /proc that are not processes give no text and are skipped, so the conversion
      // below sees a number.
      if (words.starts_with(std::string(kProgram) + '\0') &&
          words.find(dir_) != std::string::npos) {
        kill(std::stoi(entry.path().filename().string()), SIGINT);
      }
    }
    // Held open until the signal is sent; a closed connection would end the post with a network
    // error instead.
    if (connection >= 0) close(connection);
  });
  // The limit is long enough that the interrupt, and not the program's own time limit, ends the
  // wait.
  const ProgramResult run =
      Qnagent({"--max-time", "50", "login", kUser, "--password-stdin"}, kPassword);
  // The thread uses the listener and locals of this test, so it must have finished before the
  // socket is closed.
  interrupter.join();
  close(listener);
  // 130 is 128 plus 2, the number of SIGINT.
  EXPECT_EQ(run.exit_code, 130) << run.err;
  EXPECT_EQ(run.out, "");
}

// On a terminal one status line says what the program waits for, and is
// blanked out before the output; --quiet leaves it out. (On a pipe nothing
// is written: see PrintsTheFiveFieldsAsLinesInTheirOrder.)
TEST_F(LoginTest, AStatusLineShowsOnATerminalWhileSigningIn) {
  const std::vector<std::string> global = {"--config-dir", dir_, "--cacert", idp_->ca_file()};
  std::vector<std::string> args = global;
  args.insert(args.end(), {"login", kUser});
  const ProgramResult run =
      RunOnTerminal(kProgram, args, CleanEnvironment(), "Password: ", kPassword);
  ASSERT_EQ(run.exit_code, 0) << run.out;
  const std::string status = "Signing in to " + idp_->base_url().substr(8) + " as demo\xE2\x80\xA6";
  const size_t shown = run.out.find("\r" + status);
  ASSERT_NE(shown, std::string::npos) << run.out;
  EXPECT_NE(run.out.find("step 1 of 2: sending the user name", shown), std::string::npos)
      << run.out;
  // Blanked out (a carriage return, blanks, a carriage return) before the
  // five fields, which start at the line's start.
  const size_t fields = run.out.find("SAMLResponse=");
  ASSERT_NE(fields, std::string::npos) << run.out;
  const size_t blanked = run.out.rfind("\r", fields - 1);
  ASSERT_EQ(blanked, fields - 1) << run.out;
  const size_t blank_start = run.out.rfind('\r', blanked - 1);
  EXPECT_GT(blank_start, shown);
  EXPECT_EQ(run.out.substr(blank_start + 1, blanked - blank_start - 1).find_first_not_of(' '),
            std::string::npos)
      << run.out;
  EXPECT_GE(blanked - blank_start - 1, status.size() - 2);  // "…" is one column

  args = global;
  args.insert(args.end(), {"--quiet", "login", kUser});
  const ProgramResult quiet =
      RunOnTerminal(kProgram, args, CleanEnvironment(), "Password: ", kPassword);
  ASSERT_EQ(quiet.exit_code, 0) << quiet.out;
  EXPECT_EQ(quiet.out.find("Signing in"), std::string::npos) << quiet.out;
}

// With no SSOUrl in config.ini the built-in address is used; when that
// fails, the error says how to set it. (Through a proxy on a closed
// loopback port, so that the address is never looked up.)
TEST_F(LoginTest, AFailureWithSsoUrlNeverSetSaysHowToSetIt) {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort());
  const std::map<std::string, std::string> through_proxy = {{"https_proxy", proxy},
                                                            {"HTTPS_PROXY", proxy}};
  const std::string hint =
      "qnagent: hint: SSOUrl is not set: qnagent config set SSOUrl https://\xE2\x80\xA6\n";
  std::ofstream(dir_ + "/config.ini", std::ios::trunc) << "[Profile]\nRememberPassword=False\n";
  const std::vector<std::string> login = {"--config-dir", dir_, "login", kUser, "--password-stdin"};
  const ProgramResult run = QnagentBare(login, kPassword, through_proxy);
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_TRUE(run.err.starts_with("qnagent: error 1002 ")) << run.err;
  EXPECT_TRUE(run.err.ends_with("\n" + hint)) << run.err;

  std::vector<std::string> json = login;
  json.push_back("--json");
  const ProgramResult as_json = QnagentBare(json, kPassword, through_proxy);
  EXPECT_EQ(as_json.exit_code, 3);
  EXPECT_EQ(nlohmann::json::parse(as_json.err).at("error").at("hints"),
            nlohmann::json::array({hint.substr(15, hint.size() - 16)}));

  // Set, even to the built-in address, it is the user's own: no hint.
  std::ofstream(dir_ + "/config.ini", std::ios::trunc)
      << "[Profile]\nSSOUrl=https://sso.qnagent.example.com\n";
  const ProgramResult set = QnagentBare(login, kPassword, through_proxy);
  EXPECT_EQ(set.exit_code, 3);
  EXPECT_TRUE(IsOneLine(set.err)) << set.err;
}

// A page where a reply was expected is quoted by its title or its first
// line of text, and never at more than about 200 characters; -v shows more.
TEST_F(LoginTest, AServersErrorPageIsQuotedShortly) {
  const std::string network =
      "qnagent: error 5 (qnLogin.clsSSO.loginIDP): "
      "您的计算机不能正常访问晨帆网，请检查您的网络是否正常:";
  const std::string long_text(100000, 'x');
  struct Case {
    std::string page;
    std::string shown;
    std::string shown_verbose;
  };
  const Case cases[] = {
      {"<!DOCTYPE html>\n<html><head><title>404  Not\nFound</title></head><body><h1>Not Found"
       "</h1><p>The requested URL was not found on this server.</p></body></html>",
       "404 Not Found", "404 Not Found"},
      {"<html><head><script>var a = '<b>';</script><style>p {}</style></head>\n<body>\n"
       "<h1>Service &amp; more</h1>\n<p>later</p></body></html>",
       "Service & more", "Service & more"},
      {long_text, std::string(200, 'x') + "\xE2\x80\xA6", std::string(4000, 'x') + "\xE2\x80\xA6"},
      {"<html><title>" + long_text + "</title></html>", std::string(200, 'x') + "\xE2\x80\xA6",
       std::string(4000, 'x') + "\xE2\x80\xA6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    idp_->set_first_reply(c.page);
    const ProgramResult run = Qnagent({"login", kUser, "--password-stdin"}, kPassword);
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_EQ(run.err, network + c.shown + "\n");
    const ProgramResult traced = Qnagent({"-v", "login", kUser, "--password-stdin"}, kPassword);
    EXPECT_TRUE(traced.err.ends_with("\n" + network + c.shown_verbose + "\n")) << traced.err;
  }
}

class ExecTest : public CliTest {
 protected:
  ProgramResult Exec(const std::vector<std::string>& command,
                     const std::map<std::string, std::string>& extra = {}) {
    std::vector<std::string> args = {"--config-dir", dir_,     "--cacert", idp_->ca_file(),
                                     "exec",         "--user", kUser,      "--password-stdin"};
    args.insert(args.end(), command.begin(), command.end());
    return RunProgram(kProgram, args, kPassword, CleanEnvironment(extra));
  }
};

// The command gets the five values in its environment, replacing any of
// the same names, and nothing of them is printed; its words stay its own.
TEST_F(ExecTest, RunsTheCommandWithTheFiveValuesInItsEnvironment) {
  const ProgramResult run =
      Exec({"/bin/sh", "-c",
            "printf '%s|' \"$QNAGENT_SAML_RESPONSE\" \"$QNAGENT_SSO_TOKEN\" "
            "\"$QNAGENT_CHECK_TIME\" \"$QNAGENT_CIPHER_CODE\" \"$QNAGENT_IV\" \"$KEPT\" \"$@\"",
            "sh", "-v", "--help", "--", "login"},
           {{"QNAGENT_SSO_TOKEN", "stale"}, {"KEPT", "kept"}});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const LoginFields f = TestIdp::FieldsFor(kUser, idp_->issued_request_ids().back());
  EXPECT_EQ(run.out, f.saml_response + "|" + f.sso_token + "|" + f.check_time + "|" +
                         f.cipher_code + "|" + f.iv + "|kept|-v|--help|--|login|");
  // "--" before the command is the separator, not the command.
  const ProgramResult separated = Exec({"--", "/bin/sh", "-c", "printf %s \"$QNAGENT_IV\""});
  EXPECT_EQ(separated.exit_code, 0) << separated.err;
  EXPECT_EQ(separated.out, TestIdp::FieldsFor(kUser, idp_->issued_request_ids().back()).iv);
}

// The program ends as its command did, as a shell reports it: the exit
// status, 128 + N for signal N, 127 for a command not found.
TEST_F(ExecTest, ExitsWithTheCommandsStatus) {
  struct Case {
    std::vector<std::string> command;
    int exit_code;
    std::string err;
  };
  const Case cases[] = {
      {{"/bin/sh", "-c", "exit 7"}, 7, ""},
      {{"/bin/sh", "-c", "kill -TERM $$"}, 128 + SIGTERM, ""},
      {{"/nonexistent/command"},
       127,
       "qnagent: exec: cannot run /nonexistent/command: No such file or directory\n"},
      {{dir_}, 126, "qnagent: exec: cannot run " + dir_ + ": Permission denied\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.front());
    const ProgramResult run = Exec(c.command);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_EQ(run.err, c.err);
  }
  // A refused login runs nothing and exits as login does.
  const ProgramResult refused =
      RunProgram(kProgram,
                 {"--config-dir", dir_, "--cacert", idp_->ca_file(), "exec", "--user", kUser,
                  "--password-stdin", "/bin/sh", "-c", "echo ran"},
                 "Wrong-Pa55\n", CleanEnvironment());
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "");
}

}  // namespace
}  // namespace qnagent::testing
