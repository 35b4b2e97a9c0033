// The program's command line: the few options of a desktop program, read before anything
// starts, so that asking for the help or the version, or a mistyped option, neither starts the
// program nor hands over to a running one. Arguments that are no options are left alone: they
// are handed over to a running copy as every launch's arguments are.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace parvell::app {

// Starts the program in the tray without its first show, for the start at login. It applies to
// that launch only: a restart does not pass it on, and a launch with it that finds the program
// running does not bring the window forward.
inline constexpr std::string_view kHiddenOption = "--hidden";

struct CommandLine {
  enum class Action { Run, Help, Version, Refuse };
  Action action = Action::Run;
  bool hidden = false;
  // Refuse: what was wrong, for standard error.
  std::string error;
};

// `arguments` are the whole argv, the program's name first. "--" ends the options.
CommandLine parse_command_line(std::span<const char* const> arguments);

// The texts printed for --help and --version, and for a refused command line, in the user's
// language; `program` is the name the program was started by.
std::string help_text(std::string_view program);
std::string version_text();
std::string refusal_text(std::string_view program, std::string_view error);

}  // namespace parvell::app
