/*
 * Checks, without starting the program, how argument lists become a parsed command line and how
 * field lists become lines for a shell to read back. Parsing tests go through one helper that
 * supplies the program name, then look at the action and help topic or at the part of the result
 * that belongs to the command. The tests of shell lines, variable names and first lines call their
 * functions directly with literal input. Tests share no state, so their order does not matter.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/error_report.h"
#include "cli/output.h"
#include "cli/password_source.h"
#include "cli/usage_error.h"

namespace qnagent::cli {
namespace {

// Takes the list by value because it adds a word to it. The array has no null pointer at its end,
// so the parser must stop at the count. A UsageError passes through to the caller, where
// EXPECT_THROW catches it.
ParsedCommandLine Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "qnagent");
  return ParseCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(CommandLineTest, ValuesThatLookLikeOptionsOrCommandsStayValues) {
  // A lone dash reaches the command unchanged; reading standard input for it comes later than
  // parsing.
  const CommandLine set = Parse({"config", "set", "lastPassword", "-"}).command_line;
  EXPECT_EQ(set.command, Command::kConfigSet);
  EXPECT_EQ(set.config.value, "-");

  // "list" is a config subcommand too, but after "get" it can only be a setting's name.
  const CommandLine get = Parse({"config", "get", "list"}).command_line;
  EXPECT_EQ(get.command, Command::kConfigGet);
  EXPECT_EQ(get.config.name, "list");

  const CommandLine join = Parse({"addurl", "post", "login"}).command_line;
  EXPECT_EQ(join.command, Command::kAddUrl);
  EXPECT_EQ(join.add_url.url1, "post");
  EXPECT_EQ(join.add_url.url2, "login");

  // The first "--" ends the options and is dropped, so "-b=2" becomes a field. "a=-1" needs no
  // such help, as it does not begin with a dash.
  const CommandLine post = Parse({"post", "http://h/", "a=-1", "--", "-b=2"}).command_line;
  EXPECT_EQ(post.post.fields, (std::vector<std::string>{"a=-1", "-b=2"}));

  // An empty argument still fills its position.
  const CommandLine empty = Parse({"addurl", "", ""}).command_line;
  EXPECT_EQ(empty.add_url.url1, "");
}

TEST(CommandLineTest, LoginOptionsAndGlobalOptionsAnywhere) {
  const CommandLine line =
      Parse({"login", "--json", "u", "--config-dir", "/", "--entity-id", "e"}).command_line;
  EXPECT_EQ(line.command, Command::kLogin);
  EXPECT_EQ(line.login.user, "u");
  EXPECT_EQ(line.login.output, LoginOutput::kJson);
  EXPECT_FALSE(line.login.password_stdin);
  EXPECT_FALSE(line.login.remember);
  EXPECT_EQ(line.login.entity_id, "e");
  EXPECT_EQ(line.config_dir, "/");
  EXPECT_FALSE(line.cacert.has_value());

  // No user and an empty user are different results: the optional is unset for the first and holds
  // "" for the second.
  EXPECT_FALSE(Parse({"login"}).command_line.login.user.has_value());
  EXPECT_EQ(Parse({"login", ""}).command_line.login.user, "");
}

TEST(CommandLineTest, HelpAndVersionAnywhere) {
  EXPECT_EQ(Parse({"--version"}).action, ParsedCommandLine::Action::kShowVersion);
  EXPECT_EQ(Parse({"--help"}).action, ParsedCommandLine::Action::kShowHelp);
  // Help is answered although "get" has no name after it, and the topic is the command, not the
  // subcommand.
  EXPECT_EQ(Parse({"config", "get", "-h"}).action, ParsedCommandLine::Action::kShowHelp);
  EXPECT_EQ(Parse({"config", "get", "-h"}).help_topic, "config");
  EXPECT_EQ(Parse({"--verbose", "login", "--help"}).help_topic, "login");
  EXPECT_EQ(Parse({"help", "post"}).help_topic, "post");
  EXPECT_EQ(Parse({"help"}).help_topic, "");
  EXPECT_THROW(Parse({"help", "nothing"}), UsageError);
  EXPECT_THROW(Parse({"config", "list", "extra"}), UsageError);
}

TEST(CommandLineTest, GlobalOptionsBeforeOrAfterTheCommand) {
  const CommandLine line =
      Parse({"-v", "login", "--max-time", "2.5", "--connect-timeout", "1"}).command_line;
  EXPECT_TRUE(line.verbose);
  // Exact comparison is sound here because 2.5 has an exact binary form.
  EXPECT_EQ(line.max_time, 2.5);
  EXPECT_EQ(line.connect_timeout, 1.0);
  EXPECT_FALSE(Parse({"login"}).command_line.max_time.has_value());
  EXPECT_EQ(Parse({"login", "--export"}).command_line.login.output, LoginOutput::kShellExports);
  EXPECT_EQ(Parse({"config", "path"}).command_line.command, Command::kConfigPath);
}

TEST(CommandLineTest, ShellOfExportIsChosenWithExportOnly) {
  // POSIX is the default shell. The third case puts --shell before --export, so whether the two go
  // together can be judged only once the whole line is read.
  const std::pair<std::vector<const char*>, ExportShell> cases[] = {
      {{"login", "--export"}, ExportShell::kPosix},
      {{"login", "--export", "--shell", "sh"}, ExportShell::kPosix},
      {{"login", "--shell", "powershell", "--export"}, ExportShell::kPowerShell},
      {{"login", "--export", "--shell=cmd"}, ExportShell::kCmd},
      {{"login", "--export", "--shell", "fish"}, ExportShell::kFish},
  };
  for (const auto& [args, shell] : cases) {
    const CommandLine line = Parse(args).command_line;
    EXPECT_EQ(line.login.output, LoginOutput::kShellExports);
    EXPECT_EQ(line.login.shell, shell);
  }
  EXPECT_THROW(Parse({"login", "--shell", "cmd"}), UsageError);
  EXPECT_THROW(Parse({"login", "--json", "--shell", "cmd"}), UsageError);
  EXPECT_THROW(Parse({"login", "--export", "--shell", "bash"}), UsageError);
}

// What PowerShell and cmd read back from the lines is exactly the value:
// PowerShell's verbatim quotes double every quote it knows, typographic
// ones too; cmd's quoting cannot hold ", % or !, so those values are
// refused, as control characters are by both.
TEST(ShellExportsTest, PowerShellAndCmdLinesHoldTheValueLiterally) {
  // The literals are split because a \x escape takes every hex digit that follows: a "b" right
  // after \x98 would become part of the escape.
  const std::pair<const char*, const char*> powershell[] = {
      {"ST-1", "$env:QNAGENT_SSO_TOKEN = 'ST-1'\n"},
      {"it's $HOME `id` \"%x%\"", "$env:QNAGENT_SSO_TOKEN = 'it''s $HOME `id` \"%x%\"'\n"},
      {"a\xE2\x80\x98"
       "b\xE2\x80\x99"
       "c\xE2\x80\x9B"
       "d",
       "$env:QNAGENT_SSO_TOKEN = 'a\xE2\x80\x98\xE2\x80\x98"
       "b\xE2\x80\x99\xE2\x80\x99"
       "c\xE2\x80\x9B\xE2\x80\x9B"
       "d'\n"},
      {"\xE2\x80\x9C\xE5\xAF\x86", "$env:QNAGENT_SSO_TOKEN = '\xE2\x80\x9C\xE5\xAF\x86'\n"},
  };
  for (const auto& [value, line] : powershell) {
    EXPECT_EQ(FormatFieldsAsPowerShell({{"ssoToken", value}}), line) << value;
  }
  // The quotes enclose name and value together, so they do not become part of the value. The empty
  // field still gets its line, which in cmd clears a variable left from earlier.
  EXPECT_EQ(FormatFieldsAsCmd({{"ssoToken", "ST-1 &|<>^"}, {"iv", ""}}),
            "set \"QNAGENT_SSO_TOKEN=ST-1 &|<>^\"\nset \"QNAGENT_IV=\"\n");
  for (const char* value : {"a\"b", "%PATH%", "a!b", "a\nb"}) {
    EXPECT_THROW(FormatFieldsAsCmd({{"ssoToken", value}}), ProgramError) << value;
  }
  EXPECT_THROW(FormatFieldsAsPowerShell({{"ssoToken", "a\r\nb"}}), ProgramError);
}

TEST(ShellVariableNameTest, UpperCaseWithWordsJoinedByUnderscores) {
  // A run of capitals is one word up to the capital that starts the next: SAMLResponse splits
  // before the R, giving SAML_RESPONSE.
  const std::pair<const char*, const char*> cases[] = {
      {"SAMLResponse", "QNAGENT_SAML_RESPONSE"},
      {"ssoToken", "QNAGENT_SSO_TOKEN"},
      {"checkTime", "QNAGENT_CHECK_TIME"},
      {"cipherCode", "QNAGENT_CIPHER_CODE"},
      {"iv", "QNAGENT_IV"},
  };
  for (const auto& [field, name] : cases) EXPECT_EQ(ShellVariableName(field), name);
}

TEST(ReadFirstLineTest, DropsTheLineEndAndTellsEmptyInputApart) {
  struct Case {
    std::string input;
    std::optional<std::string> line;
  };
  // A carriage return at the end goes even without a newline, but spaces stay. "\n" is an empty
  // line while "" is no line at all, which lets config set lastPassword accept an empty password
  // yet refuse missing input.
  const Case cases[] = {
      {"pw\nnext\n", "pw"}, {"pw\r\n", "pw"},
      {"pw", "pw"},         {"pw\r", "pw"},
      {"\n", ""},           {"", std::nullopt},
      {" p w \n", " p w "}, {"\xE5\xAF\x86\xE7\xA0\x81\r\n", "\xE5\xAF\x86\xE7\xA0\x81"},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.input);
    EXPECT_EQ(ReadFirstLine(in), c.line) << c.input;
  }
}

// exec's command starts at its first word that is not an option, or after
// "--"; from there every word is the command's, "--" and options included.
TEST(CommandLineTest, ExecTakesTheRestOfTheLineAsItsCommand) {
  struct Case {
    std::vector<const char*> args;
    std::vector<std::string> command;
  };
  // In the third case "u" is the value of --user, so the command starts at "cmd" and the second
  // --user belongs to it. In the last, the first "--" is consumed and the next is kept as the
  // command's first word.
  const Case cases[] = {
      {{"exec", "env", "-i", "--", "x"}, {"env", "-i", "--", "x"}},
      {{"exec", "--", "--help"}, {"--help"}},
      {{"-v", "exec", "--user", "u", "--password-stdin", "cmd", "--user"}, {"cmd", "--user"}},
      {{"exec", "--entity-id=e", "--", "--", "login"}, {"--", "login"}},
  };
  for (const Case& c : cases) {
    const ParsedCommandLine parsed = Parse(c.args);
    // Had "--help" after "--" been taken as qnagent's own option, the action would differ here.
    ASSERT_EQ(parsed.action, ParsedCommandLine::Action::kRun);
    EXPECT_EQ(parsed.command_line.command, Command::kExec);
    EXPECT_EQ(parsed.command_line.exec.command, c.command);
  }
  const CommandLine line = Parse({"exec", "--user", "u", "--remember", "cmd"}).command_line;
  EXPECT_EQ(line.exec.login.user, "u");
  EXPECT_TRUE(line.exec.login.remember);
  EXPECT_FALSE(Parse({"exec", "cmd"}).command_line.exec.login.user.has_value());
  EXPECT_THROW(Parse({"exec"}), UsageError);
  // exec takes --password-stdin, but a password typed on the line is refused.
  EXPECT_THROW(Parse({"exec", "--password", "x", "cmd"}), UsageError);
}

TEST(CommandLineTest, ConfigSetForceAndPostFail) {
  const CommandLine set = Parse({"config", "set", "--force", "SSOUrl", "x"}).command_line;
  EXPECT_TRUE(set.config.force);
  EXPECT_EQ(set.config.name, "SSOUrl");
  EXPECT_EQ(set.config.value, "x");
  EXPECT_FALSE(Parse({"config", "set", "SSOUrl", "x"}).command_line.config.force);
  // A negative number is a value, as before.
  EXPECT_EQ(Parse({"config", "set", "showWhatNew", "-1"}).command_line.config.value, "-1");
  EXPECT_TRUE(Parse({"post", "http://h/", "--fail"}).command_line.post.fail);
  // After "--" the first word is still the address, so only "--fail" is left as a field.
  EXPECT_EQ(Parse({"post", "--", "http://h/", "--fail"}).command_line.post.fields,
            std::vector<std::string>{"--fail"});
}

// fish reads back exactly the value: in its single quotes only a quote and
// a backslash are escaped.
TEST(ShellExportsTest, FishLinesHoldTheValueLiterally) {
  // The value holds one backslash, which comes out as two; the dollar sign and double quotes need
  // no escape.
  const FieldList fields = {{"ssoToken", "it's \\ $HOME \"x\""}, {"iv", ""}};
  EXPECT_EQ(FormatFieldsAsFish(fields),
            "set -gx QNAGENT_SSO_TOKEN 'it\\'s \\\\ $HOME \"x\"'\nset -gx QNAGENT_IV ''\n");
  EXPECT_THROW(FormatFieldsAsFish({{"iv", "a\nb"}}), ProgramError);
}

}  // namespace
}  // namespace qnagent::cli
