// The password must not come back out: not in the error texts of loginIDP
// (whatever the server sends back, in the clear or as the form encoding put
// it on the wire), not in "config.ini" or anything beside it after it was
// remembered, and not in what the qnagent program prints.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "automation/module_state.h"
#include "outside/built_in_components.h"
#include "outside/common/http_utility.h"
#include "qnagent/web_request.h"
#include "settings/cls_config.h"
#include "support/file_bytes.h"
#include "support/program_runner.h"
#include "support/raised_error.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/test_idp.h"

namespace qnagent {
namespace {

namespace fs = std::filesystem;
using testing::CleanEnvironment;
using testing::ProgramResult;
using testing::RunProgram;

// Characters the form encoding changes, so that the text on the wire differs
// from the text typed.
const std::string kPassword = "s3cr&t=pa ss+%\xE4\xB8\xAD\"!";
const std::string kUser = "demo";

std::string Utf16Le(std::string_view utf8) {
  std::string bytes;
  for (const char16_t unit : FromUtf8(utf8)) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// The forms in which `password` could show up in text meant for people: as
// typed, as the form encoding sent it, and the start of either, which is
// what a message shortened in the middle of the password would keep.
std::vector<std::string> TextForms(const std::string& password) {
  const std::string encoded = ToUtf8(outside::UrlEncode(FromUtf8(password)));
  return {password, encoded, password.substr(0, 5), encoded.substr(0, 7)};
}

// The forms in which it could show up in a file.
std::vector<std::string> FileForms(const std::string& password) {
  std::vector<std::string> forms = TextForms(password);
  forms.push_back(Utf16Le(password));
  return forms;
}

// Adds a failure naming `where` for every one of `forms` found in `text`.
void ExpectNoSecret(const std::string& text, const std::string& where,
                    const std::vector<std::string>& forms) {
  for (const std::string& form : forms) {
    EXPECT_EQ(text.find(form), std::string::npos) << where << " holds the password: " << text;
  }
}

class SecretsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new fs::path(testing::MakeTempFolder("qnagent-secrets"));
    testing::TestIdpOptions options;
    options.user = kUser;
    options.password = kPassword;
    idp_ = new testing::TestIdp(options);
    UseSettingsFolder(FromUtf8(folder_->string()));
  }
  static void TearDownTestSuite() {
    delete idp_;
    fs::remove_all(*folder_);
    delete folder_;
  }

  void SetUp() override {
    idp_->set_first_reply(std::nullopt);
    idp_->set_second_page(std::nullopt);
    std::ofstream(*folder_ / "config.ini", std::ios::trunc)
        << "[Profile]\nSSOUrl=" << idp_->base_url() << "\n";
    for (const char* name : {"CURL_CA_BUNDLE", "REQUESTS_CA_BUNDLE", "SSL_CERT_DIR"}) {
      env_.push_back(std::make_unique<testing::ScopedEnv>(name, std::nullopt));
    }
    env_.push_back(std::make_unique<testing::ScopedEnv>("SSL_CERT_FILE", idp_->ca_file()));
  }

  // A login that fails: the server refuses a wrong password, or it takes the
  // right one and sends back something that could carry it.
  struct FailedLogin {
    std::string name;
    std::string password;
    std::optional<std::string> first_reply;
    std::optional<std::string> second_page;
    bool refused() const { return !first_reply && !second_page; }
  };
  static std::vector<FailedLogin> FailedLogins() {
    const std::string encoded = ToUtf8(outside::UrlEncode(FromUtf8(kPassword)));
    const std::string body_echo = "name=" + kUser + "&password=" + encoded + "&authCode=";
    return {
        {"wrong password", kPassword + "-wrong", std::nullopt, std::nullopt},
        {"first reply echoes the password", kPassword, "bad login for " + kPassword, std::nullopt},
        {"first reply echoes the request body", kPassword, "bad request: " + body_echo,
         std::nullopt},
        {"error report echoes the request body", kPassword, std::nullopt,
         testing::TestIdp::ErrorPage(500, "cannot parse " + body_echo)},
        {"error report title echoes the body", kPassword, std::nullopt,
         "<html><head><title>Error report: " + body_echo +
             "</title></head><body>Error report</body></html>"},
        // A long title is shortened for the message; the cut must not leave
        // the start of the password behind.
        {"password cut by a shortened title", kPassword, std::nullopt,
         "<html><head><title>" + std::string(195, '.') + kPassword +
             "</title></head><body>Error report</body></html>"},
    };
  }
  // Makes the server answer the next login as `login` has it.
  static void Serve(const FailedLogin& login) {
    idp_->set_first_reply(login.first_reply);
    idp_->set_second_page(login.second_page);
  }

  static fs::path* folder_;
  static testing::TestIdp* idp_;
  std::vector<std::unique_ptr<testing::ScopedEnv>> env_;
};

fs::path* SecretsTest::folder_ = nullptr;
testing::TestIdp* SecretsTest::idp_ = nullptr;

TEST_F(SecretsTest, LoginErrorsNeverHoldThePassword) {
  // On a thread of its own: the connections the component keeps for reuse
  // belong to the thread and close with it, so the server can stop at once.
  std::thread([] {
    WebRequest web;
    for (const FailedLogin& login : FailedLogins()) {
      SCOPED_TRACE(login.name);
      Serve(login);
      const auto error =
          testing::RaisedBy([&] { web.loginIDP(FromUtf8(kUser), FromUtf8(login.password)); });
      ASSERT_TRUE(error) << "loginIDP succeeded";
      EXPECT_EQ(error->number(), 5);
      ExpectNoSecret(ToUtf8(error->description()), "the description", TextForms(login.password));
      ExpectNoSecret(error->what(), "what()", TextForms(login.password));
    }
    // A transport failure: the server is not trusted.
    testing::ScopedEnv untrusted("SSL_CERT_FILE", (*folder_ / "config.ini").string());
    const auto error =
        testing::RaisedBy([&] { web.loginIDP(FromUtf8(kUser), FromUtf8(kPassword)); });
    ASSERT_TRUE(error) << "loginIDP succeeded";
    ExpectNoSecret(error->what(), "a transport error", TextForms(kPassword));
  }).join();
}

// The remembered password is stored enciphered: neither it nor a simple
// encoding of it is in "config.ini" or in any file the write left beside it.
TEST_F(SecretsTest, TheRememberedPasswordIsNotInAnyFile) {
  outside::RegisterBuiltInComponents();
  automation::SetAppPath(FromUtf8(folder_->string()));
  settings::clsConfig config;
  config.lastPassword(FromUtf8(kPassword));
  config.lastPassword(FromUtf8(kPassword));  // a second write replaces the first
  EXPECT_EQ(ToUtf8(config.lastPassword()), kPassword);
  for (const auto& entry : fs::directory_iterator(*folder_)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().filename().string());
    ExpectNoSecret(testing::ReadBytes(entry.path()), entry.path().string(), FileForms(kPassword));
  }
  EXPECT_NE(testing::ReadBytes(*folder_ / "config.ini").find("LastPassword=v2:"),
            std::string::npos);
}

// Another user of the machine (uid 65534) can open none of the files that
// hold or guard the remembered password, whatever the writer's umask: with
// the public default key, reading "config.ini" would be enough.
TEST_F(SecretsTest, TheRememberedPasswordIsPrivateToItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  outside::RegisterBuiltInComponents();
  automation::SetAppPath(FromUtf8(folder_->string()));
  const mode_t old_mask = umask(022);
  const fs::perms old_folder = fs::status(*folder_).permissions();
  fs::permissions(*folder_, fs::perms(0755));  // so that only the files' own modes stand guard
  // New files, not ones that keep the modes of those they replace.
  fs::remove(*folder_ / "config.ini");
  fs::remove(*folder_ / "config.ini.lock");
  settings::clsConfig().RememberLogin(FromUtf8(kUser), FromUtf8(kPassword));
  umask(old_mask);
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(*folder_)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  ASSERT_FALSE(files.empty());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    for (size_t i = 0; i < files.size(); ++i) {
      if (open(files[i].c_str(), O_RDONLY) >= 0) _exit(10 + static_cast<int>(i));
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  fs::permissions(*folder_, old_folder);
  ASSERT_TRUE(WIFEXITED(status));
  const int opened = WEXITSTATUS(status) - 10;
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << (opened >= 0 ? "another user opened " + files[static_cast<size_t>(opened)] : "");
}

// The program, as a user runs it: refused logins and server echoes print one
// error line without the password, and a remembered password is listed
// masked.
TEST_F(SecretsTest, TheProgramNeverPrintsThePassword) {
  const std::vector<std::string> login = {"--config-dir",    folder_->string(), "--cacert",
                                          idp_->ca_file(),   "login",           kUser,
                                          "--password-stdin"};
  for (const FailedLogin& failed : FailedLogins()) {
    SCOPED_TRACE(failed.name);
    Serve(failed);
    const ProgramResult result =
        RunProgram(QNAGENT_PROGRAM, login, failed.password + "\n", CleanEnvironment());
    // A refused account, or a reply that was not understood.
    EXPECT_EQ(result.exit_code, failed.refused() ? 1 : 3) << result.err;
    EXPECT_FALSE(result.err.empty());
    ExpectNoSecret(result.out + result.err, "the program's output", TextForms(failed.password));
  }

  idp_->set_first_reply(std::nullopt);
  idp_->set_second_page(std::nullopt);
  std::vector<std::string> remember = login;
  remember.push_back("--remember");
  const ProgramResult remembered =
      RunProgram(QNAGENT_PROGRAM, remember, kPassword + "\n", CleanEnvironment());
  EXPECT_EQ(remembered.exit_code, 0) << remembered.err;
  const ProgramResult listed =
      RunProgram(QNAGENT_PROGRAM, {"--config-dir", folder_->string(), "config", "list"}, "",
                 CleanEnvironment());
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_NE(listed.out.find("lastPassword=********"), std::string::npos) << listed.out;
  for (const ProgramResult* result : {&remembered, &listed}) {
    ExpectNoSecret(result->out + result->err, "the program's output", TextForms(kPassword));
  }
  ExpectNoSecret(testing::ReadBytes(*folder_ / "config.ini"), "config.ini", FileForms(kPassword));
}

}  // namespace
}  // namespace qnagent
