/*
 * Turns argv into a CommandLine and composes the texts for its outcomes. One pass over the
 * arguments settles the action at the first option that asks for anything but a normal run; the
 * hidden flag is collected independently. The text functions only build strings, each ending in a
 * newline.
 */
#include "app/command_line.h"

#include "build_config.h"
#include "common/i18n.h"
#include "config/app_config.h"

namespace parvell::app {

CommandLine parse_command_line(std::span<const char* const> arguments) {
  CommandLine line;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    // A null entry becomes empty text and is skipped below, as a string_view cannot be built from
    // a null pointer.
    const std::string_view argument = arguments[i] ? arguments[i] : "";
    if (argument == "--") break;
    // A lone "-" is passed over like a plain word, not refused.
    if (argument.size() < 2 || argument.front() != '-') continue;
    if (argument == "--help" || argument == "-h") {
      // The first of help and version wins, as with most programs; a refusal before it too.
      if (line.action == CommandLine::Action::Run) line.action = CommandLine::Action::Help;
    } else if (argument == "--version") {
      if (line.action == CommandLine::Action::Run) line.action = CommandLine::Action::Version;
    } else if (argument == kHiddenOption) {
      line.hidden = true;
    } else if (line.action == CommandLine::Action::Run) {
      // "--bad --help" refuses and names --bad, while "--help --bad" still gives the help.
      line.action = CommandLine::Action::Refuse;
      line.error = fill(tr("unknown option {option}"), {{"option", argument}});
    }
  }
  return line;
}

std::string help_text(std::string_view program) {
  std::string text = fill(tr("Usage: {program} [OPTION]"), {{"program", program}}) + "\n";
  text += fill(tr("The desktop client of the {name} monitoring service: its web application in a "
                  "window of its own, with an icon in the tray."),
               {{"name", config::kProductName}}) +
          "\n\n";
  text += tr("Options:") + "\n";
  // Option names and padding stay outside tr(), so a translation cannot alter them or shift the
  // columns.
  text += "  --hidden    " + tr("start in the tray, without showing the window") + "\n";
  text += "  -h, --help  " + tr("show this help and exit") + "\n";
  text += "  --version   " + tr("show the version and exit") + "\n\n";
  text += tr("Only one copy runs at a time: starting the program again brings its window "
             "forward.") +
          "\n";
  return text;
}

std::string version_text() {
  return std::string(config::kProductName) + " " + config::build::kVersion + "\n";
}

std::string refusal_text(std::string_view program, std::string_view error) {
  return std::string(program) + ": " + std::string(error) + "\n" +
         fill(tr("Try '{program} --help' for more information."), {{"program", program}}) + "\n";
}

}  // namespace parvell::app
