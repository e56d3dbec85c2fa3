#ifndef QNAGENT_TESTS_CLI_CLI_FIXTURE_H_
#define QNAGENT_TESTS_CLI_CLI_FIXTURE_H_

// Tests of the qnagent program as its users run it: a fresh settings folder
// per test and the tests' single sign-on server over HTTPS on loopback.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/file_bytes.h"
#include "support/program_runner.h"
#include "support/test_idp.h"

namespace qnagent::testing {

inline constexpr char kProgram[] = QNAGENT_PROGRAM;
inline constexpr char kUser[] = "demo";
inline constexpr char kPassword[] = "demo-pass-2026";

class CliTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TestIdpOptions options;
    options.user = kUser;
    options.password = kPassword;
    options.statuses = {{"locked", "userLocked"}};
    idp_ = new TestIdp(options);
  }
  static void TearDownTestSuite() {
    delete idp_;
    idp_ = nullptr;
  }

  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "qnagent-cli-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    idp_->clear_requests();
    idp_->set_first_reply(std::nullopt);
    idp_->set_second_page(std::nullopt);
    WriteConfig("");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Replaces config.ini: SSOUrl names the test server, then `more_profile`
  // (whole lines) in the same section.
  void WriteConfig(const std::string& more_profile) {
    std::ofstream(dir_ + "/config.ini", std::ios::binary | std::ios::trunc)
        << "[Profile]\nSSOUrl=" << idp_->base_url() << "\n"
        << more_profile;
  }
  std::string ReadConfig() const { return ReadBytes(dir_ + "/config.ini"); }

  // Runs qnagent on this test's settings folder, trusting the server's CA.
  ProgramResult Qnagent(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> all = {"--config-dir", dir_, "--cacert", idp_->ca_file()};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(kProgram, all, input, CleanEnvironment());
  }
  // Runs qnagent with exactly `args` and `extra` in a clean environment.
  static ProgramResult QnagentBare(const std::vector<std::string>& args,
                                   const std::string& input = "",
                                   const std::map<std::string, std::string>& extra = {}) {
    return RunProgram(kProgram, args, input, CleanEnvironment(extra));
  }

  // The password of the `index`th request the server received.
  static std::optional<std::string> SentField(size_t index, const std::string& name) {
    const std::vector<RecordedRequest> requests = idp_->requests();
    if (index >= requests.size()) return std::nullopt;
    return FindField(requests[index].fields, name);
  }

  // What a successful login of `user` prints, for the latest request id.
  static std::string ExpectedText(const std::string& user) {
    const LoginFields f = TestIdp::FieldsFor(user, idp_->issued_request_ids().back());
    return "SAMLResponse=" + f.saml_response + "\nssoToken=" + f.sso_token +
           "\ncheckTime=" + f.check_time + "\ncipherCode=" + f.cipher_code + "\niv=" + f.iv + "\n";
  }

  static inline TestIdp* idp_ = nullptr;
  std::string dir_;
};

}  // namespace qnagent::testing

#endif  // QNAGENT_TESTS_CLI_CLI_FIXTURE_H_
