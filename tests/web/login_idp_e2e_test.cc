// loginIDP end to end: the real settings file, form encoding and HTTP post
// component, over verified TLS, against the test single sign-on server on
// loopback.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "automation/module_state.h"
#include "outside/common/keyed_dictionary.h"
#include "qnagent/automation_error.h"
#include "qnagent/web_request.h"
#include "support/raised_error.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/test_certificates.h"
#include "support/test_idp.h"

namespace qnagent {
namespace {

using testing::FieldList;
using testing::TestIdp;

// Characters that a form body must escape, and text outside ASCII, so that
// both posts prove the credentials arrive intact.
const std::string kUser = "张三 o'brien&co";
// In a form body "&" and "=" separate fields and "+" decodes to a blank, so an unescaped one would
// arrive altered.
const std::string kPassword = "p&ss=w+rd %中文\"";

const Text kSource = u"qnLogin.clsSSO.loginIDP";
const Text kNetwork = u"您的计算机不能正常访问晨帆网，请检查您的网络是否正常:";
const Text kIdpFailed = u"登录到IDP失败:";

// Both posts carry these twelve fields and differ only in ReqID, which is empty on the first.
// FieldList is a vector, so comparing with it also checks the order and catches repeated or extra
// fields.
FieldList RequestFields(const std::string& req_id, const std::string& entity_id,
                        const std::string& user = kUser, const std::string& password = kPassword) {
  return {{"ReqID", req_id},       {"act", ""},      {"signedInfo", ""},
          {"needAuth", ""},        {"kickout", "N"}, {"entityId", entity_id},
          {"assertHashType", "3"}, {"name", user},   {"password", password},
          {"authCode", ""},        {"ydname", ""},   {"ydpassword", ""}};
}

using testing::TempFolder;

class LoginIdpE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::TestIdpOptions options;
    options.user = kUser;
    options.password = kPassword;
    idp_ = new TestIdp(options);
    folder_ = new TempFolder("qnagent-e2e");
    // Every WebRequest of this process reads this folder's config.ini, as
    // long as none was created before.
    UseSettingsFolder(FromUtf8(folder_->path().string()));
  }

  static void TearDownTestSuite() {
    delete idp_;
    idp_ = nullptr;
    delete folder_;
    folder_ = nullptr;
  }

  void SetUp() override {
    idp_->clear_requests();
    idp_->set_first_reply(std::nullopt);
    idp_->set_second_page(std::nullopt);
    // Some tests point the settings at another server; this brings them back.
    PointSsoUrlAt(idp_->base_url());
  }

  static void PointSsoUrlAt(const std::string& url) {
    // Truncating leaves exactly one SSOUrl in the file. The stream is a temporary, closed at the
    // end of the statement, so the text is on disk before the next login reads it.
    std::ofstream(folder_->path() / "config.ini", std::ios::trunc)
        << "[Profile]\nSSOUrl=" << url << "\n";
  }

  void TrustOnly(const std::string& ca_file) { ssl_cert_file_.Set(ca_file); }
  // The error loginIDP raises; a failure when it succeeds. Every error must
  // keep the password out of its description.
  static std::optional<AutomationError> LoginError(WebRequest& web, const std::string& user,
                                                   const std::string& password) {
    std::optional<AutomationError> error =
        testing::RaisedBy([&] { web.loginIDP(FromUtf8(user), FromUtf8(password)); });
    if (!error) {
      ADD_FAILURE() << "loginIDP succeeded";
    } else {
      EXPECT_EQ(error->description().find(FromUtf8(password)), Text::npos) << error->what();
    }
    return error;
  }

  // Number 5 is expected for refusals, unknown replies and missing fields alike, so it is the
  // description that tells the failures apart.
  static void ExpectLoginError(const AutomationError& e, const Text& description) {
    EXPECT_EQ(e.number(), 5);
    EXPECT_EQ(e.source(), kSource);
    EXPECT_EQ(e.description(), description);
  }

  static void ExpectResult(Object& result, const testing::LoginFields& expected) {
    // The order counts: ExpectResult checks the names by position as well as the values.
    const std::pair<const char16_t*, std::string> fields[] = {
        {u"SAMLResponse", expected.saml_response},
        {u"ssoToken", expected.sso_token},
        {u"checkTime", expected.check_time},
        {u"cipherCode", expected.cipher_code},
        {u"iv", expected.iv}};
    // A failed ASSERT leaves only this helper, not the calling test, but it does so before
    // positions beyond the count are asked for.
    ASSERT_EQ(outside::ItemCount(result), 5);
    // Positions in the result start at 1, those in the array at 0.
    for (int32_t i = 1; i <= 5; ++i) {
      const auto& [name, value] = fields[i - 1];
      EXPECT_EQ(outside::NameAt(result, i), name);
      EXPECT_EQ(outside::GetItem(result, name), Variant(FromUtf8(value))) << ToUtf8(name);
    }
  }

  // ssl_cert_file_ below calls idp_->ca_file() while a test's fixture object is being built.
  // googletest runs SetUpTestSuite before that, so the server already exists.
  static TestIdp* idp_;
  static TempFolder* folder_;

  // The machine's own trust settings must not decide these tests.
  testing::ScopedEnv ssl_cert_file_{"SSL_CERT_FILE", idp_->ca_file()};
  testing::ScopedEnv curl_ca_bundle_{"CURL_CA_BUNDLE", std::nullopt};
  testing::ScopedEnv requests_ca_bundle_{"REQUESTS_CA_BUNDLE", std::nullopt};
  testing::ScopedEnv ssl_cert_dir_{"SSL_CERT_DIR", std::nullopt};
};

TestIdp* LoginIdpE2eTest::idp_ = nullptr;
TempFolder* LoginIdpE2eTest::folder_ = nullptr;

TEST_F(LoginIdpE2eTest, ReadsTheSettingsFolderChosenBeforeTheFirstWebRequest) {
  WebRequest web;
  EXPECT_EQ(automation::AppPath(), FromUtf8(folder_->path().string()));
}

TEST_F(LoginIdpE2eTest, LogsInWithBothPostsCarryingTheCredentials) {
  const std::pair<std::optional<std::string>, std::string> entity_cases[] = {
      {"urn:qnagent:sp/demo?x=1&y=2", "urn:qnagent:sp/demo?x=1&y=2"},
      {std::nullopt, ""},  // omitted: posted as an empty field
  };
  for (const auto& [entity_id, posted] : entity_cases) {
    SCOPED_TRACE(posted);
    idp_->clear_requests();
    WebRequest web;
    const ObjectRef result =
        entity_id ? web.loginIDP(FromUtf8(kUser), FromUtf8(kPassword), FromUtf8(*entity_id))
                  : web.loginIDP(FromUtf8(kUser), FromUtf8(kPassword));
    ASSERT_TRUE(result);

    const std::vector<testing::RecordedRequest> requests = idp_->requests();
    ASSERT_EQ(requests.size(), 2u);
    // The ids are listed oldest first, so the last one belongs to the login just made.
    const std::string req_id = idp_->issued_request_ids().back();
    EXPECT_EQ(requests[0].path, "/sso/loginSPProvideLoginInfoServlet");
    EXPECT_EQ(requests[0].fields, RequestFields("", posted));
    EXPECT_EQ(requests[1].path, "/idpSSO");
    // The second post must repeat the id that the server issued in its reply to the first.
    EXPECT_EQ(requests[1].fields, RequestFields(req_id, posted));
    for (const auto& request : requests) {
      EXPECT_EQ(request.method, "POST");
      EXPECT_EQ(testing::FindField(request.headers, "Content-Type"),
                "application/x-www-form-urlencoded; charset=UTF-8");
    }
    // The expected values are computed from the user and the request id, so a match ties the
    // returned fields to this very login.
    ExpectResult(*result, TestIdp::FieldsFor(kUser, req_id));
  }
}

// Every status word has its message in login_idp_test.cc; here one refusal
// from a real server: it stops at the first post, and the object stays
// ready for the next call.
TEST_F(LoginIdpE2eTest, ARefusedLoginRaisesItsMessageAfterTheFirstPost) {
  WebRequest web;
  const std::string wrong_password = kPassword + "x";
  const std::optional<AutomationError> error = LoginError(web, kUser, wrong_password);
  ASSERT_TRUE(error);
  ExpectLoginError(*error, u"用户名或者密码错误。");
  const auto requests = idp_->requests();
  ASSERT_EQ(requests.size(), 1u) << "a refusal must not reach the second post";
  EXPECT_EQ(requests[0].fields, RequestFields("", "", kUser, wrong_password));
  EXPECT_TRUE(web.loginIDP(FromUtf8(kUser), FromUtf8(kPassword)));
}

TEST_F(LoginIdpE2eTest, AnyOtherFirstReplyRaisesTheNetworkMessageWithTheReply) {
  // The first three replies differ from "OK..." or a known word only by letter case or a trailing
  // blank, so matching has to be exact. The reply is appended as received, final newline included,
  // and an empty one leaves the prefix alone.
  const std::pair<std::string, Text> cases[] = {
      {"ok123", kNetwork + u"ok123"},
      {"wrongPassword ", kNetwork + u"wrongPassword "},
      {"userlocked", kNetwork + u"userlocked"},
      {"", kNetwork},
      {"服务维护中", kNetwork + u"服务维护中"},
      {"<html>502 Bad Gateway</html>\n", kNetwork + u"<html>502 Bad Gateway</html>\n"},
  };
  WebRequest web;
  for (const auto& [reply, description] : cases) {
    SCOPED_TRACE(reply);
    idp_->clear_requests();
    idp_->set_first_reply(reply);
    const std::optional<AutomationError> error = LoginError(web, kUser, kPassword);
    ASSERT_TRUE(error);
    ExpectLoginError(*error, description);
    EXPECT_EQ(idp_->requests().size(), 1u);
  }
  // A server that echoes the password does not get it into the message.
  idp_->set_first_reply("rejected " + kPassword);
  // Only the start is compared, because the text put in place of the password is not fixed here.
  // LoginError itself checks that the password is absent.
  const std::optional<AutomationError> echoed = LoginError(web, kUser, kPassword);
  ASSERT_TRUE(echoed);
  EXPECT_TRUE(echoed->description().starts_with(kNetwork + u"rejected ")) << echoed->what();
}

TEST_F(LoginIdpE2eTest, OkAloneSendsAnEmptyRequestIdAndMeetsTheErrorReport) {
  // A scripted "OK" issues no request id. loginIDP still makes the second post, with an empty
  // ReqID, and the server answers it with its error page.
  idp_->set_first_reply("OK");
  WebRequest web;
  const std::optional<AutomationError> error = LoginError(web, kUser, kPassword);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->number(), 5);
  EXPECT_EQ(error->source(), kSource);
  // The 500 answer is read as a page and reported as a failed IDP login, not with the network
  // message.
  EXPECT_TRUE(error->description().starts_with(kIdpFailed)) << error->what();

  const auto requests = idp_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, "/idpSSO");
  EXPECT_EQ(requests[1].fields, RequestFields("", ""));
  EXPECT_EQ(requests[1].status, 500);
}

TEST_F(LoginIdpE2eTest, AnErrorReportPageFailsEvenWithAllFiveFields) {
  // With all five fields on both pages, only the error report can make the login fail. The status
  // cannot either, as a scripted second page is sent with 200.
  const std::string fields = TestIdp::FinalPage(TestIdp::FieldsFor(kUser, "R1"));
  const std::string pages[] = {
      TestIdp::ErrorPage(500, "Authentication failed") + fields,
      // A page that repeats the password in its title.
      "<html><head><title>Denied " + kPassword + "</title></head><body><h3>Error report</h3>" +
          fields + "</body></html>",
  };
  WebRequest web;
  for (const std::string& page : pages) {
    idp_->set_second_page(page);
    const std::optional<AutomationError> error = LoginError(web, kUser, kPassword);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->number(), 5);
    EXPECT_EQ(error->source(), kSource);
    EXPECT_TRUE(error->description().starts_with(kIdpFailed)) << error->what();
  }
}

TEST_F(LoginIdpE2eTest, AFieldMissingFromTheFinalPageIsAnInvalidArgument) {
  const std::string page = TestIdp::FinalPage(TestIdp::FieldsFor(kUser, "R1"));
  // The first and the last field, in the order ExpectResult uses.
  for (const char* missing : {"SAMLResponse", "iv"}) {
    SCOPED_TRACE(missing);
    const std::string quoted = std::string("\"") + missing + "\"";
    // Goes from the quoted name back to the newline before it. Were the field on the first line,
    // rfind would give npos and adding 1 would wrap to 0, the start of the page.
    const size_t line_start = page.rfind('\n', page.find(quoted)) + 1;
    std::string without = page;
    // Removes the line together with its newline.
    without.erase(line_start, page.find('\n', line_start) + 1 - line_start);
    // Makes sure the name is really gone; otherwise the test would be run on a page that still has
    // the field.
    ASSERT_EQ(without.find(quoted), std::string::npos);
    idp_->set_second_page(without);

    WebRequest web;
    const std::optional<AutomationError> error = LoginError(web, kUser, kPassword);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->number(), 5);
    EXPECT_EQ(error->description(), u"Invalid procedure call or argument");
  }
}

TEST_F(LoginIdpE2eTest, ATransportFailureLeavesTheObjectUsable) {
  std::string closed_url;
  {
    testing::TestIdpOptions options;
    options.plain = true;
    // The temporary server is destroyed at the end of this statement, which frees its port and
    // leaves just the address.
    closed_url = TestIdp(options).base_url();  // nothing listens there any more
  }
  WebRequest web;
  PointSsoUrlAt("https" + closed_url.substr(4));
  const std::optional<AutomationError> refused = LoginError(web, kUser, kPassword);
  ASSERT_TRUE(refused);

  // SSOUrl is read afresh, so the same object now reaches the server.
  PointSsoUrlAt(idp_->base_url());
  const ObjectRef result = web.loginIDP(FromUtf8(kUser), FromUtf8(kPassword));
  ASSERT_TRUE(result);
  ExpectResult(*result, TestIdp::FieldsFor(kUser, idp_->issued_request_ids().back()));
}

TEST_F(LoginIdpE2eTest, AServerOutsideTheTrustedAuthoritiesIsNeverSentTheCredentials) {
  const TempFolder other("qnagent-e2e");
  // A second authority, unrelated to the one that signed the running server's certificate.
  const testing::TestCertificates stranger =
      testing::MakeTestCertificates(other.path().string(), {"localhost"});
  TrustOnly(stranger.ca_file);
  WebRequest web;
  const std::optional<AutomationError> error = LoginError(web, kUser, kPassword);
  // Trust is put back before the checks, as the last login of this test needs it.
  TrustOnly(idp_->ca_file());
  ASSERT_TRUE(error);
  // The certificate is checked during the TLS handshake, before any HTTP is sent, so the server
  // has no request to record.
  EXPECT_TRUE(idp_->requests().empty());
  // The trust was all that was missing.
  EXPECT_TRUE(web.loginIDP(FromUtf8(kUser), FromUtf8(kPassword)));
}

// The server as a separate program, the way tests outside this process
// use it: one "READY <url> <ca-file>" line on stdout, then serving until
// SIGTERM or, with --stdin-eof-stops, the end of its stdin.
class IdpProcess {
 public:
  // Starts the program with its stdin and stdout on two pipes whose other ends this object keeps.
  explicit IdpProcess(std::vector<std::string> args) {
    int to_child[2];
    int from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) throw std::runtime_error("pipe failed");
    // The program path comes first because execv takes it from argv[0]. It must be inserted before
    // the pointers are collected, since they point into the strings of args.
    args.insert(args.begin(), QNAGENT_TEST_IDP_PROGRAM);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The test server's threads run in the parent, so the child may make only async-signal-safe
    // calls before execv. That is why argv is built beforehand.
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], STDIN_FILENO);
      dup2(from_child[1], STDOUT_FILENO);
      // Must follow the dup2 calls, as it closes the pipe ends they copy from. It also closes the
      // child's copy of the write end of its own stdin, which would otherwise keep that input from
      // ever ending.
      close_range(3, ~0U, 0);  // the parent's sockets stay with the parent
      execv(argv[0], argv.data());
      // _exit skips the exit handlers and buffered output inherited from the parent. 127 is the
      // shell's status for a command that cannot be run.
      _exit(127);
    }
    // With the parent's copy of the child's stdout end left open, ReadLine would not see the end
    // of the stream when the program dies.
    close(to_child[0]);
    close(from_child[1]);
    stdin_ = to_child[1];
    stdout_ = from_child[0];
  }
  ~IdpProcess() {
    // Once Wait has reaped the child its pid may be reused, so it must not be signalled again.
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) close(stdin_);
    close(stdout_);
  }

  // The first line of stdout, or "" after 20 seconds without one.
  std::string ReadLine() {
    std::string line;
    char c;
    while (true) {
      pollfd ready = {stdout_, POLLIN, 0};
      // Also gives "" when stdout ends before a newline, so a program that fails to start is
      // noticed at once by the READY check. Reading single bytes leaves anything after the line in
      // the pipe.
      if (poll(&ready, 1, 20000) <= 0 || read(stdout_, &c, 1) != 1) return "";
      if (c == '\n') return line;
      line += c;
    }
  }
  void CloseStdin() {
    close(stdin_);
    // Keeps the destructor from closing the descriptor a second time.
    stdin_ = -1;
  }
  // To be called before Wait succeeds, while the pid still belongs to the child.
  void Signal(int signal) { kill(pid_, signal); }
  // The exit status, or -1 when it was killed or did not exit in 20 seconds.
  int Wait() {
    // 2000 tries with a pause of 10 ms make up the 20 seconds.
    for (int i = 0; i < 2000; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        // Death by a signal gives -1, so a status of 0 after SIGTERM means that the program
        // handled the signal and exited by itself.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10000);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  bool exited_ = false;
};

TEST_F(LoginIdpE2eTest, TheServerProgramAnswersLoginsAndStopsOnRequest) {
  const TempFolder temp("qnagent-e2e");
  const std::filesystem::path& work = temp.path();
  const std::string record = (work / "requests.jsonl").string();
  IdpProcess idp({"--user", kUser, "--password", kPassword, "--status", "locked=userLocked",
                  "--cert-dir", work.string(), "--record", record});
  std::istringstream ready(idp.ReadLine());
  std::string word, url, ca_file;
  // The line is split at blanks; after an empty ReadLine all three stay empty and the check below
  // stops the test.
  ready >> word >> url >> ca_file;
  ASSERT_EQ(word, "READY");
  EXPECT_TRUE(url.starts_with("https://127.0.0.1:")) << url;
  EXPECT_EQ(ca_file, (work / "ca.pem").string());
  EXPECT_TRUE(std::filesystem::exists(work / "server.pem"));
  EXPECT_TRUE(std::filesystem::exists(work / "server.key"));

  PointSsoUrlAt(url);
  TrustOnly(ca_file);
  WebRequest web;
  EXPECT_TRUE(web.loginIDP(FromUtf8(kUser), FromUtf8(kPassword)));
  const std::optional<AutomationError> locked = LoginError(web, "locked", kPassword);
  ASSERT_TRUE(locked);
  ExpectLoginError(*locked, u"账号被锁定。");

  idp.Signal(SIGTERM);
  // Waiting for the exit before opening the record makes sure that the program has finished
  // writing it.
  EXPECT_EQ(idp.Wait(), 0);
  std::ifstream lines(record);
  std::vector<nlohmann::json> recorded;
  for (std::string line; std::getline(lines, line);)
    recorded.push_back(nlohmann::json::parse(line));
  // Two posts from the successful login and one from the locked account, which never reaches
  // /idpSSO.
  ASSERT_EQ(recorded.size(), 3u);
  const char* paths[] = {"/sso/loginSPProvideLoginInfoServlet", "/idpSSO",
                         "/sso/loginSPProvideLoginInfoServlet"};
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(recorded[i]["path"], paths[i]);
  // Index 7 is "name" in the order of RequestFields, and each field is recorded as a [name, value]
  // array.
  EXPECT_EQ(recorded[2]["fields"][7], nlohmann::json({"name", "locked"}));
}

TEST_F(LoginIdpE2eTest, TheServerProgramServesPlainHttpUntilItsInputEnds) {
  IdpProcess idp(
      {"--plain", "--url-host", "localhost", "--first-reply", "notAuditYet", "--stdin-eof-stops"});
  std::istringstream ready(idp.ReadLine());
  std::string word, url, ca_file;
  ready >> word >> url >> ca_file;
  ASSERT_EQ(word, "READY");
  EXPECT_TRUE(url.starts_with("http://localhost:")) << url;
  // Plain HTTP has no certificate to trust, and "-" holds that place in the READY line.
  EXPECT_EQ(ca_file, "-");

  PointSsoUrlAt(url);
  WebRequest web;
  // The scripted first reply answers any account, so these credentials play no part in the
  // outcome.
  const std::optional<AutomationError> error = LoginError(web, "demo", "demo-pass-2026");
  ASSERT_TRUE(error);
  ExpectLoginError(*error, u"账号尚未审核。");

  // This is the only write end still open, so closing it ends the program's input.
  idp.CloseStdin();
  EXPECT_EQ(idp.Wait(), 0);
}

}  // namespace
}  // namespace qnagent
