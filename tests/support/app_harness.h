// Helpers for the unit tests of the shell and the program on the fake desktop: a private home
// and XDG directories, the build's configuration, the page's messages, and an App's event loop
// run around a test's body.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_config.h"
#include "shell/shell.h"
#include "support/fake_platform.h"

namespace parvell::test {

// Gives the test its own HOME and XDG base directories (removed afterwards), and puts the
// environment back as it was.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The configuration this build runs with: its window "main", access table and binding order.
config::AppConfig build_config();

// The text the bridge world posts for a page call from the document `document` at `page_url`.
std::string page_message(const std::string& invoke_key, const std::string& page_url,
                         const std::string& command,
                         const nlohmann::json& args = nlohmann::json::object(),
                         const std::string& document = "doc-1");

// Where the reply of a posted page call lands, when it comes.
using ReplySlot = std::shared_ptr<std::optional<Result<nlohmann::json>>>;

// Posts a page call through the window's message handler; answers the slot of its reply, which
// holds it once the command has answered (at once, or later from the loop).
ReplySlot post(const shell::App& app, FakeWindow& window, const std::string& page_url,
               const std::string& command, const nlohmann::json& args = nlohmann::json::object(),
               const std::string& document = "doc-1");

// Posts a page call through the window's message handler and answers the reply if it came
// before the call returned; nothing when the command answers later.
std::optional<Result<nlohmann::json>> call(const shell::App& app, FakeWindow& window,
                                           const std::string& page_url, const std::string& command,
                                           const nlohmann::json& args = nlohmann::json::object(),
                                           const std::string& document = "doc-1");

enum class LoopEnd {
  AfterBody,     // the loop ends once the body and what it queued have run
  WhenAppExits,  // the body starts something that makes the application exit
};

// Runs the application's loop as the program does (windows created, the setup step, the pages
// loading), runs `body` on it, and answers the exit status. The loop gives up when it has had
// nothing to do for a few seconds (the fake backend's `stalled`).
int run_app(shell::App& app, const std::function<void()>& body, LoopEnd end = LoopEnd::AfterBody);

// The application's fake window `label`, or null.
std::shared_ptr<FakeWindow> fake_window(std::string_view label);

}  // namespace parvell::test
