// Native dialogs for the page: message dialogs and the file chooser. None of them blocks the
// event loop: each shows and returns, and its callback runs when the user has chosen.
//
// Thread rule: main thread; callbacks run there too.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialog_types.h"
#include "platform/window.h"

namespace parvell::platform {

// `parent` may be null. `chosen` gets the index of the chosen button.
void show_message_dialog(Window* parent, const MessageDialog& dialog,
                         std::function<void(std::size_t chosen)> chosen);

// `chosen` gets the chosen paths, or nothing when the user cancelled.
void show_file_dialog(Window* parent, const FileDialog& dialog,
                      std::function<void(std::optional<std::vector<std::string>>)> chosen);

}  // namespace parvell::platform
