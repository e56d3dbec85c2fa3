// The completions and the manual page offer what the parser takes: each
// is checked against the option table, both ways, so that an option added
// to the table and forgotten in one of them (or removed from the table and
// left behind) fails here.
#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "cli/command_line.h"

namespace qnagent::cli {
namespace {

using Names = std::set<std::string>;

std::string ReadSource(const std::string& path) {
  std::ifstream in(std::string(QNAGENT_SOURCE_DIR) + "/" + path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every name of every option that follows `command` exactly ("" for the
// global ones), as typed: "-v", "--verbose".
Names TableNames(const std::string& command) {
  Names names;
  for (const OptionInfo& option : Options()) {
    if (option.kind == OptionKind::kRefused || !Follows(option, command)) continue;
    std::stringstream list(option.names);
    for (std::string name; std::getline(list, name, ',');) names.insert(name);
  }
  return names;
}

Names Joined(Names a, const Names& b) {
  a.insert(b.begin(), b.end());
  return a;
}

// What bash's completion offers for `line`, the cursor at its end.
Names BashOffers(const std::string& line) {
  const std::string script =
      "source /usr/share/bash-completion/bash_completion\n"
      "source '" QNAGENT_SOURCE_DIR
      "/completions/qnagent.bash'\n"
      "COMP_LINE='" +
      line + "'\n" +
      R"(read -ra COMP_WORDS <<< "$COMP_LINE"
[[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMP_POINT=${#COMP_LINE}
_qnagent qnagent "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
printf '%s\n' "${COMPREPLY[@]}"
)";
  FILE* pipe =
      popen(("bash 2>/dev/null <<'QNAGENT_END'\n" + script + "QNAGENT_END\n").c_str(), "r");
  Names offered;
  if (pipe == nullptr) return offered;
  char buffer[256];
  std::string text;
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
  pclose(pipe);
  std::stringstream lines(text);
  for (std::string word; std::getline(lines, word);) {
    if (!word.empty()) offered.insert(word);
  }
  return offered;
}

// The option names a piece of the zsh completion specifies: "--json[...",
// "{-v,--verbose}"; not the exclusion lists "(--json)".
Names ZshNames(const std::string& text) {
  Names names;
  static const std::regex kName("(--?[a-z][a-z-]*)(?=[\\[,}])");
  for (std::sregex_iterator it(text.begin(), text.end(), kName), end; it != end; ++it) {
    names.insert((*it)[1]);
  }
  return names;
}

// The lines of `text` from the one that is `first` up to the next one
// that is `last`.
std::string Block(const std::string& text, const std::string& first, const std::string& last) {
  const size_t start = text.find("\n" + first + "\n");
  EXPECT_NE(start, std::string::npos) << first;
  if (start == std::string::npos) return "";
  return text.substr(start, text.find("\n" + last + "\n", start + 1) - start);
}

// The options a piece of the manual page names in bold: "\fB\-\-json\fR",
// ".B \-\-json", ".BR \-v ", " \-\-verbose".
Names ManNames(const std::string& text) {
  Names names;
  static const std::regex kName(R"((?:\\fB|^\.BI? |^\.BR |" )((?:\\-){1,2}[a-z](?:[a-z]|\\-)*))",
                                std::regex::multiline);
  for (std::sregex_iterator it(text.begin(), text.end(), kName), end; it != end; ++it) {
    names.insert(std::regex_replace((*it)[1].str(), std::regex(R"(\\-)"), "-"));
  }
  return names;
}

const Names kHelpNames = {"-h", "--help"};
// The commands with options of their own, each as its completions and its
// synopsis know it.
const char* const kCommandsWithOptions[] = {"login", "exec", "post", "status", "logout"};

TEST(OptionTableTest, BashCompletionOffersEveryOptionAndNoOther) {
  const Names globals = TableNames("");
  EXPECT_EQ(BashOffers("qnagent -"), globals);
  Names commands;
  for (const CommandInfo& command : Commands()) commands.insert(command.name);
  EXPECT_EQ(BashOffers("qnagent "), commands);
  for (const std::string command : {"login", "exec", "post", "addurl", "status", "logout",
                                    "config set", "config get", "config list", "config path"}) {
    SCOPED_TRACE(command);
    const Names offered = BashOffers("qnagent " + command + " -");
    const Names own = TableNames(command);
    for (const std::string& name : own) {
      if (name.starts_with("--")) {
        EXPECT_TRUE(offered.contains(name)) << name;
      }
    }
    for (const std::string& name : offered) {
      EXPECT_TRUE(Joined(Joined(own, globals), kHelpNames).contains(name)) << name;
    }
  }
}

TEST(OptionTableTest, ZshCompletionSpecifiesEveryOptionAndNoOther) {
  const std::string zsh = ReadSource("completions/_qnagent");
  const Names globals = TableNames("");
  const Names global_options = ZshNames(Block(zsh, "  global_options=(", "  )"));
  const Names top_level =
      Joined(global_options, ZshNames(zsh.substr(zsh.find("_arguments -C $global_options"))
                                          .substr(0, zsh.find('\n', zsh.find("_arguments -C")) -
                                                         zsh.find("_arguments -C"))));
  EXPECT_EQ(Joined(top_level, kHelpNames), globals);
  // After a command, all but --version, which stands alone.
  Names after_command = globals;
  after_command.erase("--version");
  for (const std::string command : kCommandsWithOptions) {
    SCOPED_TRACE(command);
    const std::string block = Block(zsh, "        " + command + ")", "          ;;");
    Names specified = ZshNames(block);
    if (block.find("$global_options") != std::string::npos) {
      specified = Joined(specified, global_options);
    }
    if (block.find("$help_option") != std::string::npos) specified = Joined(specified, kHelpNames);
    EXPECT_EQ(specified, Joined(TableNames(command), after_command));
  }
  const std::string set = Block(zsh, "            set)", "              ;;");
  EXPECT_EQ(ZshNames(set), TableNames("config set"));
}

TEST(OptionTableTest, ManualPageDescribesEveryOptionAndNoOther) {
  const std::string man = ReadSource("doc/qnagent.1");
  const auto section = [&](const std::string& name) {
    const size_t start = man.find("\n.SH " + name + "\n");
    EXPECT_NE(start, std::string::npos) << name;
    return man.substr(start, man.find("\n.SH ", start + 1) - start);
  };
  // Each command's synopsis lists its own options.
  const std::string synopsis = section("SYNOPSIS");
  for (const std::string command : {"login", "exec", "post", "status", "logout", "config"}) {
    SCOPED_TRACE(command);
    const size_t start = synopsis.find("\n.B " + command + "\n");
    ASSERT_NE(start, std::string::npos);
    const std::string block = synopsis.substr(start, synopsis.find("\n.br\n", start) - start);
    const Names own = TableNames(command == "config" ? "config set" : command);
    EXPECT_EQ(ManNames(block), own);
  }
  // The global and the login options each have an entry of their own.
  EXPECT_EQ(ManNames(section("GLOBAL OPTIONS")), TableNames(""));
  EXPECT_EQ(ManNames(section("LOGIN OPTIONS")), TableNames("login"));
  // No option is named anywhere that the parser does not take.
  Names known;
  for (const std::string command :
       {"", "login", "exec", "post", "config set", "status", "logout"}) {
    known = Joined(known, TableNames(command));
  }
  const Names named = ManNames(man);
  for (const std::string& name : named) EXPECT_TRUE(known.contains(name)) << name;
  for (const CommandInfo& command : Commands()) {
    EXPECT_NE(section("COMMANDS").find("\n.B " + std::string(command.name)), std::string::npos)
        << command.name;
  }
}

}  // namespace
}  // namespace qnagent::cli
