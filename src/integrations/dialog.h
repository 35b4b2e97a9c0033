// The dialog facility's arguments: the button sets of `message`, and the options of the open and
// save choosers. Pure functions, any thread.
#pragma once

#include <string>
#include <vector>

#include "bridge/command.h"
#include "platform/dialog_types.h"

namespace parvell::integrations {

// A message dialog's buttons: the labels shown, the answer each gives, and the one that closing
// the dialog stands for (Cancel where there is one, else No, else the only button).
struct MessageButtons {
  std::vector<std::string> labels;
  std::vector<std::string> answers;
  std::size_t dismiss_index = 0;
};

// Reads `buttons` of `message`: absent for a single "Ok", "Ok", "OkCancel", "YesNo",
// "YesNoCancel", {"OkCustom": label}, {"OkCancelCustom": [ok, cancel]} or
// {"YesNoCancelCustom": [yes, no, cancel]}.
Result<MessageButtons> read_message_buttons(const bridge::Json& args, std::string_view command);

// "warning" and "error" give those styles; anything else the information style.
platform::MessageKind message_kind(const std::optional<std::string>& kind);

// Reads `options` of `open` or `save`: title, defaultPath, filters ([{name, extensions}]),
// multiple and directory (open only).
Result<platform::FileDialog> read_file_dialog(const bridge::Json& args, std::string_view command,
                                              platform::FileDialog::Mode mode);

// The answer to the page: null when cancelled; for `open` with several items allowed, the list
// of paths, otherwise the one path.
bridge::Json file_dialog_answer(const platform::FileDialog& dialog,
                                const std::optional<std::vector<std::string>>& paths);

}  // namespace parvell::integrations
