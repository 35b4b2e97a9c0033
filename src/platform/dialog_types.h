// What a native dialog shows: the message dialog's text and buttons, the file chooser's mode,
// start and filters. Plain data, for the rules that build them (integrations/dialog.h) as for the
// desktop that shows them (platform/dialogs.h).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace parvell::platform {

enum class MessageKind { Info, Warning, Error };

struct MessageDialog {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::Info;
  // Button labels, in order; the first is the default button.
  std::vector<std::string> buttons;
  // The button that closing the dialog without a choice (Escape, the close button) stands for.
  std::size_t dismiss_index = 0;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for any
};

struct FileDialog {
  enum class Mode { Open, Save };
  Mode mode = Mode::Open;
  std::string title;
  // A folder to start in, or a file (its folder, and for saving its name).
  std::string default_path;
  std::vector<FileFilter> filters;
  bool multiple = false;
  bool folders = false;
};

}  // namespace parvell::platform
