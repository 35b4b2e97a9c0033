// Native dialogs for the page: message dialogs and the file chooser. None of them blocks the
// event loop: each shows and returns, and its callback runs when the user has chosen.
//
// Thread rule: main thread; callbacks run there too.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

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

// `parent` may be null. `chosen` gets the index of the chosen button.
void show_message_dialog(Window* parent, const MessageDialog& dialog,
                         std::function<void(std::size_t chosen)> chosen);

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

// `chosen` gets the chosen paths, or nothing when the user cancelled.
void show_file_dialog(Window* parent, const FileDialog& dialog,
                      std::function<void(std::optional<std::vector<std::string>>)> chosen);

}  // namespace parvell::platform
