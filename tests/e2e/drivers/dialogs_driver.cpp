// Test driver for the native dialogs: shows a parent window titled "Driver", takes commands on
// standard input, one line each, and reports on standard output:
//
//   message <json args>   the dialog facility's message      ->  "chosen <json answer>"
//   open <json options>   the open chooser                   ->  "chosen <json answer>"
//   save <json options>   the save chooser                   ->  "chosen <json answer>"
//   quit (or end of input)                                       ends the loop
//
// Arguments go through the same readers as the facility's commands; a refused argument answers
// "error <text>". "ready" is reported once the parent window is shown.
#include <gtk/gtk.h>

#include <iostream>
#include <string>

#include "config/app_config.h"
#include "integrations/dialog.h"
#include "platform/backend.h"
#include "platform/dialogs.h"
#include "shell/shell.h"

namespace {

using nlohmann::json;
using parvell::platform::FileDialog;

void say(const std::string& line) {
  std::cout << line << std::endl;
}

// The dialogs take their parent from a window of the real backend.
struct Driver {
  std::unique_ptr<parvell::platform::Backend> backend;
  std::shared_ptr<parvell::platform::Window> parent;
};

void run_command(Driver& driver, const std::string& line) {
  auto space = line.find(' ');
  std::string verb = line.substr(0, space);
  json args = json::object();
  if (space != std::string::npos) {
    args = json::parse(line.substr(space + 1), nullptr, false);
    if (args.is_discarded()) return say("error bad json");
  }
  if (verb == "quit") {
    driver.backend->quit();
  } else if (verb == "message") {
    auto buttons = parvell::integrations::read_message_buttons(args, "message");
    if (!buttons) return say("error " + buttons.error());
    parvell::platform::MessageDialog dialog;
    dialog.title = args.value("title", "Parvell");
    dialog.message = args.value("message", "");
    dialog.kind = parvell::integrations::message_kind(args.value("kind", ""));
    dialog.buttons = buttons->labels;
    dialog.dismiss_index = buttons->dismiss_index;
    parvell::platform::show_message_dialog(driver.parent.get(), dialog,
                                           [answers = buttons->answers](std::size_t i) {
                                             say("chosen " + json(answers.at(i)).dump());
                                           });
  } else if (verb == "open" || verb == "save") {
    auto mode = verb == "open" ? FileDialog::Mode::Open : FileDialog::Mode::Save;
    auto dialog = parvell::integrations::read_file_dialog({{"options", args}}, verb, mode);
    if (!dialog) return say("error " + dialog.error());
    parvell::platform::show_file_dialog(
        driver.parent.get(), *dialog, [dialog = *dialog](auto paths) {
          say("chosen " + parvell::integrations::file_dialog_answer(dialog, paths).dump());
        });
  } else {
    say("error unknown command " + verb);
  }
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
  auto* driver = static_cast<Driver*>(data);
  gchar* text = nullptr;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &text, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    driver->backend->quit();
    return G_SOURCE_REMOVE;
  }
  std::string line(text, length);
  g_free(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  run_command(*driver, line);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  auto config = parvell::config::build_app_config();
  if (!config) {
    std::cerr << config.error() << std::endl;
    return 1;
  }
  parvell::platform::DesktopIdentity identity = parvell::shell::desktop_identity(*config);
  identity.program_name = "dialogs-driver";
  identity.display_name = "Driver";
  auto backend = parvell::platform::create_backend(std::move(identity));
  if (!backend) {
    std::cerr << backend.error() << std::endl;
    return 1;
  }
  Driver driver{std::move(*backend), nullptr};
  parvell::platform::WindowOptions options =
      parvell::shell::window_options(config->windows.front());
  options.title = "Driver";
  options.url = "about:blank";
  GIOChannel* input = g_io_channel_unix_new(0);
  driver.backend->run([&] {
    parvell::platform::WebViewSetup setup;
    setup.on_message = [](auto&, const std::string&, std::string,
                          parvell::platform::PageReply reply) {
      reply(parvell::make_error("no bridge here"));
    };
    setup.on_page_committed = [](parvell::platform::WebView&) {};
    auto window = driver.backend->create_window(
        options, std::move(setup),
        [](parvell::platform::Window&, parvell::platform::WindowEvent&) {});
    if (!window) {
      say("error " + window.error());
      driver.backend->quit();
      return;
    }
    driver.parent = *window;
    (void)driver.parent->show();
    g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP), &on_input, &driver);
    say("ready");
  });
  g_io_channel_unref(input);
  return 0;
}
