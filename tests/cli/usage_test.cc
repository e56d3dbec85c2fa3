/*
 * Runs the program with mistaken command lines and with requests for help, and checks the exit
 * status, standard output and standard error. RunQnagent starts it for these tests, except where
 * the --cacert test may have to start it as another user and calls RunProgram directly. A mistake
 * must give status 2, an empty standard output and a message on standard error, which is one JSON
 * object when --json was given. Tables of cases hold the command lines, and SCOPED_TRACE tells
 * which one failed. The tests share no state and can run in any order.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cli/cli_fixture.h"
#include "support/temp_folder.h"

namespace qnagent::testing {
namespace {

namespace fs = std::filesystem;

// Fixes the program and the clean environment for each run. Only the test of typed passwords
// passes an `input`.
ProgramResult RunQnagent(const std::vector<std::string>& args, const std::string& input = "") {
  return RunProgram(kProgram, args, input, CleanEnvironment());
}

// The cases fail at different stages: no command, an unknown one, too few or too many words, an
// unknown option, a bad value. The bad global values come with a complete `addurl a b`, so that
// nothing else can be the cause.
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
      {"--connect-timeout", "0", "addurl", "a", "b"},
      {"--max-time", "soon", "addurl", "a", "b"},
      {"help", "frobnicate"},
  };
  for (const auto& args : cases) {
    std::string line;
    for (const auto& arg : args) line += arg + " ";
    SCOPED_TRACE(line);
    const ProgramResult run = RunQnagent(args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    // One line, then the pointer to the help; never the whole usage.
    EXPECT_TRUE(run.err.starts_with("qnagent: ")) << run.err;
    // The first line break must be the one just before the hint, which is 22 characters long with
    // its own line break. For "qnagent: x" and the hint the size is 33, and 33 - 22 - 1 = 10 is
    // the index of the break after "x". A message of two lines would have an earlier break and
    // fail.
    EXPECT_EQ(run.err.find('\n'),
              run.err.size() - std::string("Try 'qnagent --help'.\n").size() - 1)
        << run.err;
    EXPECT_TRUE(run.err.ends_with("\nTry 'qnagent --help'.\n")) << run.err;
  }
}

TEST(UsageTest, WithJsonAUsageErrorIsOneJsonObject) {
  const ProgramResult run = RunQnagent({"login", "--json", "--export"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "");
  // Asserted before parsing: a second line, such as the hint of the plain form, would make parse()
  // throw.
  ASSERT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  // Both parse() and at() throw on bad text or a missing key, and GoogleTest reports that as a
  // failure of this test.
  const auto error = nlohmann::ordered_json::parse(run.err).at("error");
  EXPECT_EQ(error.at("kind"), "usage");
  EXPECT_EQ(error.at("number"), 0);
  EXPECT_EQ(error.at("source"), "qnagent");
  EXPECT_FALSE(error.at("description").get<std::string>().empty());
}

// The secret stands in each place where a user may put it: as a word of its own, as an option's
// value, after "=", or as something that looks like an option.
TEST(UsageTest, APasswordTypedOnTheCommandLineIsRefusedWithoutRepeatingIt) {
  struct Case {
    std::vector<std::string> args;
    const char* named_way;  // the safe way the message names
  };
  // The expected hint shows how the words were read. "-Typed-Secret-1" after lastPassword counts
  // as an option and leads to "help config"; after "--" the same word is a value and leads to
  // "standard input". The next test wants unknown options such as --frob repeated in the message,
  // so a change to that wording has to satisfy both tables.
  const Case cases[] = {
      {{"login", "demo", "Typed-Secret-1"}, "--password-stdin"},
      {{"login", "demo", "--password", "Typed-Secret-1"}, "--password-stdin"},
      {{"login", "demo", "--password=Typed-Secret-1"}, "--password-stdin"},
      {{"login", "-p", "Typed-Secret-1", "demo"}, "--password-stdin"},
      {{"login", "demo", "-Typed-Secret-1"}, "help login"},
      {{"login", "--Typed-Secret-1"}, "help login"},
      {{"login", "demo", "--entity-id"}, "help login"},
      {{"config", "set", "lastPassword", "Typed-Secret-1"}, "standard input"},
      {{"config", "set", "LASTPASSWORD", "-Typed-Secret-1"}, "help config"},
      {{"config", "set", "lastPassword", "--", "-Typed-Secret-1"}, "standard input"},
      {{"config", "set", "lastPassword", "--Typed-Secret-1=x"}, "help config"},
      {{"--max-time", "x", "config", "set", "lastPassword", "Typed-Secret-1"}, "--max-time"},
      {{"post", "http://127.0.0.1:1/", "-password=Typed-Secret-1"}, "help post"},
      {{"post", "--Typed-Secret-1=x", "http://127.0.0.1:1/"}, "help post"},
      {{"exec", "--Typed-Secret-1", "true"}, "help exec"},
      {{"exec", "--password", "Typed-Secret-1", "true"}, "--password-stdin"},
      {{"login", "--password-stdinn=Typed-Secret-1"}, "did you mean --password-stdin?"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& arg : c.args) line += arg + " ";
    SCOPED_TRACE(line);
    // A password is waiting on standard input as well; the command line must be refused all the
    // same.
    const ProgramResult run = RunQnagent(c.args, "from-stdin\n");
    EXPECT_EQ(run.exit_code, 2);
    // Searched without the final "-1", so that a copy cut short at the end is found too.
    EXPECT_EQ(run.err.find("Typed-Secret"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.named_way), std::string::npos) << run.err;
  }
}

// A mistake is named, with the nearest option or command when there is
// one; a global option's is blamed on the program, not on the command.
TEST(UsageTest, MistakesAreNamedWithTheNearestKnownName) {
  struct Case {
    std::vector<std::string> args;
    // What stands between "qnagent: " and the first line break, without either.
    std::string first_line;
  };
  // --connect-timeout gives the same text before and after `login`, with no "login: " in front,
  // while --shell, an option of login's own, has it. After a suggestion the pointer to the help
  // starts a new sentence with "See"; with no near name, as for --frob, it follows a semicolon as
  // "see".
  const Case cases[] = {
      {{"login", "--pasword-stdin"},
       "login: unknown option --pasword-stdin; did you mean --password-stdin? See 'qnagent help "
       "login'."},
      {{"--connect-timeout", "abc", "login"},
       "--connect-timeout: \"abc\" is not a positive number of seconds"},
      {{"login", "--connect-timeout", "abc"},
       "--connect-timeout: \"abc\" is not a positive number of seconds"},
      {{"addurl", "a", "b", "--max-time=-2"},
       "--max-time: \"-2\" is not a positive number of seconds"},
      {{"logn"}, "unknown command \"logn\"; did you mean login?"},
      {{"--verbose", "cnofig", "list"}, "unknown command \"cnofig\"; did you mean config?"},
      {{"config", "lst"}, "config: unknown command \"lst\"; did you mean list?"},
      {{"config"}, "config needs one of list, get, set, path"},
      {{"--verbos", "addurl", "a", "b"}, "unknown option --verbos; did you mean --verbose?"},
      {{"addurl", "--frob", "a", "b"}, "addurl: unknown option --frob; see 'qnagent help addurl'"},
      {{"post", "--fial", "http://127.0.0.1:1/"},
       "post: unknown option --fial; did you mean --fail? See 'qnagent help post'."},
      {{"login", "--export", "--shell", "bash"},
       "login: --shell: \"bash\" is not sh, fish, powershell or cmd"},
      {{"login", "--json=yes"}, "login: --json takes no value; see 'qnagent help login'"},
      {{"exec", "--user"}, "exec: --user needs a value; see 'qnagent help exec'"},
      {{"exec", "--user", "demo"}, "exec needs CMD, the command to run"},
      {{"help", "psot"}, "help: no command \"psot\"; did you mean post?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_line);
    const ProgramResult run = RunQnagent(c.args);
    EXPECT_EQ(run.exit_code, 2);
    // The whole of standard error is compared, so any change of wording in the program has to be
    // made in this table too.
    EXPECT_EQ(run.err, "qnagent: " + c.first_line + "\nTry 'qnagent --help'.\n");
  }
  // The commands are listed from the parser's own, whatever they are.
  const ProgramResult none = RunQnagent({"-v"});
  // Only the start of the list is compared, so a command added after addurl does not break this.
  EXPECT_TRUE(none.err.starts_with("qnagent: a command is needed: login, exec, post, addurl"))
      << none.err;
  const ProgramResult unknown = RunQnagent({"frobnicate"});
  EXPECT_TRUE(unknown.err.starts_with(
      "qnagent: unknown command \"frobnicate\"; the commands are login, exec, post, addurl"))
      << unknown.err;
}

// A --cacert FILE that the TLS library could not use, or would wait on for
// ever (a FIFO), is refused at once as a usage error that names it, before
// anything is sent, whatever the command.
TEST(UsageTest, ACaFileThatCannotBeUsedIsAUsageErrorNamingIt) {
  TempFolder folder("qnagent-cacert");
  // User 65534 has to be able to enter the folder. Otherwise the files in it would all fail with
  // "Permission denied" and not with their own causes.
  fs::permissions(folder.path(), fs::perms(0755));
  const std::string fifo = (folder.path() / "fifo.pem").string();
  // Nothing opens the FIFO for writing, so a program that opened it the ordinary way would block,
  // and the test would hang.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string huge = (folder.path() / "huge.pem").string();
  std::ofstream(huge).close();
  // resize_file needs a file that exists, hence the empty one made first. The size is 16 * 1048576
  // + 1 = 16777217 bytes, one more than the limit, so this checks the boundary itself.
  fs::resize_file(huge, (size_t{16} << 20) + 1);
  const std::string unreadable = (folder.path() / "private.pem").string();
  std::ofstream(unreadable) << "-----BEGIN CERTIFICATE-----\n";
  // Taken away last, since the line above still has to open the file for writing.
  fs::permissions(unreadable, fs::perms::none);
  struct Case {
    std::string file;
    std::string cause;
  };
  const Case cases[] = {
      {fifo, "it is not a regular file"},
      {"/dev/zero", "it is not a regular file"},
      {folder.path().string(), "it is not a regular file"},
      {(folder.path() / "missing.pem").string(), "No such file or directory"},
      {huge, "it is larger than 16 MiB"},
      {unreadable, "Permission denied"},
  };
  // Root reads every file: the program runs as "nobody" then.
  std::vector<std::string> as_user;
  // These words go before the program's own arguments, because setpriv takes its options first and
  // then the command to run. Clearing the groups drops any that root had and that might still give
  // access.
  if (geteuid() == 0) as_user = {"--reuid=65534", "--regid=65534", "--clear-groups", kProgram};
  for (const Case& c : cases) {
    for (const char* command : {"addurl", "login"}) {
      SCOPED_TRACE(c.file + " " + command);
      std::vector<std::string> args = as_user;
      for (const char* word : {"--cacert", c.file.c_str(), command}) args.emplace_back(word);
      // addurl gets the two words it needs, so that the CA file is the only mistake on the line.
      if (std::string(command) == "addurl") args.insert(args.end(), {"a", "b"});
      const ProgramResult run =
          RunProgram(as_user.empty() ? kProgram : "/usr/bin/setpriv", args, "", CleanEnvironment());
      EXPECT_EQ(run.exit_code, 2) << run.err;
      EXPECT_EQ(run.out, "");
      // The line break after the cause makes the first line exact, with nothing added to it; what
      // follows is left open.
      EXPECT_TRUE(
          run.err.starts_with("qnagent: --cacert: cannot use " + c.file + ": " + c.cause + "\n"))
          << run.err;
    }
  }
}

// Help that was asked for is a result, not a mistake: status 0, the text on standard output and
// nothing on standard error.
TEST(UsageTest, HelpAndVersionGoToStandardOutput) {
  const ProgramResult help = RunQnagent({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: qnagent [GLOBAL OPTIONS] COMMAND")) << help.out;
  EXPECT_NE(help.out.find("Exit status"), std::string::npos);
  for (const char* option : {"--config-dir", "--cacert", "--connect-timeout", "--max-time",
                             "--verbose", "--quiet", "--help", "--version"}) {
    EXPECT_NE(help.out.find("\n  " + std::string(option).substr(0, 2)), std::string::npos);
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(help.err, "");

  const ProgramResult version = RunQnagent({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  // QNAGENT_PACKAGE_VERSION is joined to its neighbours by the preprocessor, so the build has to
  // define it as a quoted string.
  EXPECT_EQ(version.out, "qnagent " QNAGENT_PACKAGE_VERSION " (component 1.00)\n");
}

// Each command's own help, asked for either way, lists each of its options
// on a line of its own.
TEST(UsageTest, EachCommandHasItsOwnHelp) {
  struct Case {
    const char* command;
    // Each entry is the start of a help line after its indent. For config that includes its
    // subcommands with their operands, such as "get NAME".
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"login",
       {"--password-stdin", "--json", "--export", "--shell", "--remember", "--entity-id",
        "-h, --help"}},
      {"exec", {"--user", "--password-stdin", "--remember", "--entity-id", "-h, --help"}},
      {"post", {"--fail", "-h, --help"}},
      {"addurl", {"-h, --help"}},
      {"config", {"list", "get NAME", "set NAME VALUE", "path", "--force", "-h, --help"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const ProgramResult by_word = RunQnagent({"help", c.command});
    const ProgramResult by_option = RunQnagent({c.command, "--help"});
    EXPECT_EQ(by_word.exit_code, 0);
    EXPECT_EQ(by_option.exit_code, 0);
    // Once both ways are known to give the same text, the checks below look at by_word alone.
    EXPECT_EQ(by_word.out, by_option.out);
    EXPECT_TRUE(by_word.out.starts_with("Usage: qnagent " + std::string(c.command))) << by_word.out;
    for (const std::string& option : c.options) {
      // Finds the entry only at the start of a line, after two blanks. `at` is the line break
      // before it: with `at` 40 and the next break at 75, the line is the 34 characters from 41 to
      // 74.
      const size_t at = by_word.out.find("\n  " + option);
      // ASSERT, because `at` is used for the slice below, and npos + 1 would wrap round to 0 and
      // take the first line of the help.
      ASSERT_NE(at, std::string::npos) << option;
      // One line each: the option's line names no other option.
      const std::string line = by_word.out.substr(at + 1, by_word.out.find('\n', at + 1) - at - 1);
      for (const std::string& other : c.options) {
        // Braced: EXPECT_EQ expands to an if-else of its own.
        if (other != option) {
          // The blanks on both sides make it a match of whole words, so "list" is not found inside
          // a longer word such as "lists".
          EXPECT_EQ(line.find(" " + other + " "), std::string::npos) << line;
        }
      }
    }
  }
  // A subcommand has no help of its own: --help after `config set` prints that of the whole config
  // command.
  EXPECT_EQ(RunQnagent({"config", "set", "--help"}).out, RunQnagent({"help", "config"}).out);
}

}  // namespace
}  // namespace qnagent::testing
