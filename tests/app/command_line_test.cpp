/*
 * Checks how arguments are sorted into run, help, version or refusal, and what the texts shown for
 * the last three contain. One table drives the parser, and each row is held to its action, its
 * hidden flag and the rule that an error text is present exactly when the action is Refuse.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <vector>

#include "build_config.h"

namespace parvell::app {
namespace {

CommandLine parse(std::vector<const char*> arguments) {
  // The parser expects the program name first, as in argv, so the rows list just what follows it.
  arguments.insert(arguments.begin(), "parvell-desktop");
  return parse_command_line(arguments);
}

TEST(CommandLine, OptionsAreReadAndEverythingElseIsLeftToTheHandOver) {
  using Action = CommandLine::Action;
  struct Case {
    std::vector<const char*> arguments;
    Action action;
    bool hidden;
  };
  // The first deciding argument wins: --version before --help gives Version, --bogus before --help
  // gives Refuse, and -h makes a later --bogus harmless. A lone dash is no option, and names must
  // match exactly, so --HELP and --hidden=yes are refused.
  const Case cases[] = {
      {{}, Action::Run, false},
      {{"--hidden"}, Action::Run, true},
      {{"https://app.example/", "some file", "-"}, Action::Run, false},
      {{"--help"}, Action::Help, false},
      {{"-h", "--bogus"}, Action::Help, false},
      {{"--version"}, Action::Version, false},
      {{"--version", "--help"}, Action::Version, false},
      {{"--bogus"}, Action::Refuse, false},
      {{"--bogus", "--help"}, Action::Refuse, false},
      {{"-x"}, Action::Refuse, false},
      {{"--hidden=yes"}, Action::Refuse, false},
      {{"--HELP"}, Action::Refuse, false},
      // After "--" nothing is an option.
      {{"--", "--bogus", "--help", "--hidden"}, Action::Run, false},
      {{"--hidden", "--", "--bogus"}, Action::Run, true},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const char* a : c.arguments) shown += std::string(a) + " ";
    const CommandLine line = parse(c.arguments);
    EXPECT_EQ(line.action, c.action) << shown;
    EXPECT_EQ(line.hidden, c.hidden) << shown;
    EXPECT_EQ(line.error.empty(), c.action != Action::Refuse) << shown;
  }
  EXPECT_NE(parse({"--bogus"}).error.find("--bogus"), std::string::npos);
}

TEST(CommandLine, TheHelpNamesEveryOptionAndTheRefusalPointsToIt) {
  const std::string help = help_text("parvell-desktop");
  for (const char* option : {"--hidden", "--help", "--version"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(version_text(), "Parvell " + std::string(config::build::kVersion) + "\n");
  const std::string refusal = refusal_text("parvell-desktop", "unknown option --bogus");
  // A backward search limited to position 0 can match nothing but a prefix, so the message must
  // open the text.
  EXPECT_EQ(refusal.rfind("parvell-desktop: unknown option --bogus\n", 0), 0u) << refusal;
  EXPECT_NE(refusal.find("parvell-desktop --help"), std::string::npos) << refusal;
}

}  // namespace
}  // namespace parvell::app
