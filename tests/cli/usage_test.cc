#include "cli/cli_fixture.h"

namespace qnagent::testing {
namespace {

ProgramResult RunQnagent(const std::vector<std::string>& args, const std::string& input = "") {
  return RunProgram(kProgram, args, input, CleanEnvironment());
}

TEST(UsageTest, MistakesExitWithStatusTwoAMessageAndTheUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"config"},
      {"config", "get"},
      {"config", "set", "serverUri"},
      {"addurl", "a"},
      {"addurl", "a", "b", "c"},
      {"post"},
      {"login", "--no-such-option"},
      {"--cacert", "/nonexistent/ca.pem", "addurl", "a", "b"},
      {"--config-dir", "/nonexistent", "config", "list"},
  };
  for (const auto& args : cases) {
    std::string line;
    for (const auto& arg : args) line += arg + " ";
    SCOPED_TRACE(line);
    const ProgramResult run = RunQnagent(args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("qnagent: ")) << run.err;
    EXPECT_NE(run.err.find("\nUsage: qnagent [--config-dir DIR] [--cacert FILE] COMMAND"),
              std::string::npos)
        << run.err;
  }
}

TEST(UsageTest, APasswordTypedOnTheCommandLineIsRefusedWithoutRepeatingIt) {
  const std::vector<std::vector<std::string>> cases = {
      {"login", "demo", "Typed-Secret-1"},
      {"login", "demo", "--password", "Typed-Secret-1"},
      {"login", "demo", "--password=Typed-Secret-1"},
      {"login", "-p", "Typed-Secret-1", "demo"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[2]);
    const ProgramResult run = RunQnagent(args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err.find("Typed-Secret-1"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--password-stdin"), std::string::npos) << run.err;
  }
}

TEST(UsageTest, HelpAndVersionGoToStandardOutput) {
  const ProgramResult help = RunQnagent({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: qnagent [--config-dir DIR] [--cacert FILE] COMMAND"))
      << help.out;
  EXPECT_NE(help.out.find("Exit status"), std::string::npos);
  EXPECT_EQ(help.err, "");

  const ProgramResult version = RunQnagent({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "qnagent 1.00\n");
}

}  // namespace
}  // namespace qnagent::testing
