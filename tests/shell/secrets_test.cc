// The password must not come back out: not in the error texts of loginIDP
// (whatever the server sends back, in the clear or as the form encoding put
// it on the wire), not in "config.ini" or anything beside it after it was
// remembered, and not in what the qnagent program prints.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "automation/module_state.h"
#include "outside/built_in_components.h"
#include "outside/http_utility.h"
#include "qnagent/web_request.h"
#include "settings/cls_config.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/test_idp.h"

namespace qnagent {
namespace {

namespace fs = std::filesystem;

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

std::string Contents(const fs::path& path) {
  std::ostringstream bytes;
  bytes << std::ifstream(path, std::ios::binary).rdbuf();
  return bytes.str();
}

struct ProgramResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `program` with `args` in `folder`, `input` on its standard input, and
// collects its output; kills it after 60 seconds.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input, const fs::path& folder) {
  const fs::path in = folder / "stdin", out = folder / "stdout", err = folder / "stderr";
  std::ofstream(in, std::ios::binary) << input;
  const pid_t pid = fork();
  if (pid == 0) {
    const int in_fd = open(in.c_str(), O_RDONLY);
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0 || dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 ||
        dup2(err_fd, 2) < 0) {
      _exit(126);
    }
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  ProgramResult result;
  int status = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > give_up) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = Contents(out);
  result.err = Contents(err);
  return result;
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

  // What the server may send back that could carry the password.
  struct Echo {
    const char* name;
    std::optional<std::string> first_reply;
    std::optional<std::string> second_page;
  };
  static std::vector<Echo> Echoes(const std::string& password) {
    const std::string encoded = ToUtf8(outside::UrlEncode(FromUtf8(password)));
    const std::string body_echo = "name=" + kUser + "&password=" + encoded + "&authCode=";
    return {
        {"first reply echoes the password", "bad login for " + password, std::nullopt},
        {"first reply echoes the request body", "bad request: " + body_echo, std::nullopt},
        {"error report echoes the request body", std::nullopt,
         testing::TestIdp::ErrorPage(500, "cannot parse " + body_echo)},
        {"error report title echoes the body", std::nullopt,
         "<html><head><title>Error report: " + body_echo +
             "</title></head><body>Error report</body></html>"},
        // A long title is shortened for the message; the cut must not leave
        // the start of the password behind.
        {"password cut by a shortened title", std::nullopt,
         "<html><head><title>" + std::string(195, '.') + password +
             "</title></head><body>Error report</body></html>"},
    };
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
    const std::string wrong = kPassword + "-wrong";
    std::vector<std::pair<std::string, std::string>> attempts = {{"wrong password", wrong}};
    for (const Echo& echo : Echoes(kPassword)) attempts.emplace_back(echo.name, kPassword);
    const std::vector<Echo> echoes = Echoes(kPassword);
    for (size_t i = 0; i < attempts.size(); ++i) {
      const auto& [name, password] = attempts[i];
      SCOPED_TRACE(name);
      idp_->set_first_reply(i == 0 ? std::nullopt : echoes[i - 1].first_reply);
      idp_->set_second_page(i == 0 ? std::nullopt : echoes[i - 1].second_page);
      try {
        web.loginIDP(FromUtf8(kUser), FromUtf8(password));
        ADD_FAILURE() << "loginIDP succeeded";
      } catch (const AutomationError& error) {
        EXPECT_EQ(error.number(), 5);
        ExpectNoSecret(ToUtf8(error.description()), "the description", TextForms(password));
        ExpectNoSecret(error.what(), "what()", TextForms(password));
      }
    }
    // A transport failure: the server is not trusted.
    testing::ScopedEnv untrusted("SSL_CERT_FILE", (*folder_ / "config.ini").string());
    try {
      web.loginIDP(FromUtf8(kUser), FromUtf8(kPassword));
      ADD_FAILURE() << "loginIDP succeeded";
    } catch (const AutomationError& error) {
      ExpectNoSecret(error.what(), "a transport error", TextForms(kPassword));
    }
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
    ExpectNoSecret(Contents(entry.path()), entry.path().string(), FileForms(kPassword));
  }
  EXPECT_NE(Contents(*folder_ / "config.ini").find("LastPassword=v1:"), std::string::npos);
}

// The program, as a user runs it: refused logins and server echoes print one
// error line without the password, and a remembered password is listed
// masked.
TEST_F(SecretsTest, TheProgramNeverPrintsThePassword) {
  const fs::path run_folder = *folder_ / "run";
  fs::create_directories(run_folder);
  const std::vector<std::string> login = {"--config-dir",    folder_->string(), "--cacert",
                                          idp_->ca_file(),   "login",           kUser,
                                          "--password-stdin"};
  const std::string wrong = kPassword + "-wrong";
  std::vector<std::pair<std::string, std::string>> attempts = {{"wrong password", wrong}};
  for (const Echo& echo : Echoes(kPassword)) attempts.emplace_back(echo.name, kPassword);
  const std::vector<Echo> echoes = Echoes(kPassword);
  for (size_t i = 0; i < attempts.size(); ++i) {
    const auto& [name, password] = attempts[i];
    SCOPED_TRACE(name);
    idp_->set_first_reply(i == 0 ? std::nullopt : echoes[i - 1].first_reply);
    idp_->set_second_page(i == 0 ? std::nullopt : echoes[i - 1].second_page);
    const ProgramResult result = RunProgram(QNAGENT_PROGRAM, login, password + "\n", run_folder);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_FALSE(result.err.empty());
    ExpectNoSecret(result.out + result.err, "the program's output", TextForms(password));
  }

  idp_->set_first_reply(std::nullopt);
  idp_->set_second_page(std::nullopt);
  std::vector<std::string> remember = login;
  remember.push_back("--remember");
  const ProgramResult remembered =
      RunProgram(QNAGENT_PROGRAM, remember, kPassword + "\n", run_folder);
  EXPECT_EQ(remembered.status, 0) << remembered.err;
  const ProgramResult listed = RunProgram(
      QNAGENT_PROGRAM, {"--config-dir", folder_->string(), "config", "list"}, "", run_folder);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("lastPassword=********"), std::string::npos) << listed.out;
  for (const ProgramResult* result : {&remembered, &listed}) {
    ExpectNoSecret(result->out + result->err, "the program's output", TextForms(kPassword));
  }
  ExpectNoSecret(Contents(*folder_ / "config.ini"), "config.ini", FileForms(kPassword));
}

}  // namespace
}  // namespace qnagent
