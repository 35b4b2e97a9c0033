// The program's own page commands: version, attention, set_status and install_update.
#include <cstdint>
#include <string_view>

#include "app/attention.h"
#include "app/pending_update.h"
#include "app/program.h"
#include "bridge/command.h"
#include "common/runtime.h"
#include "common/unicode.h"
#include "integrations/page_text.h"

namespace parvell::app {
namespace {

bridge::Reply version(App& app) {
  return bridge::Json(app.config().package.version.to_string());
}

bridge::Reply attention(App& app) {
  if (auto window = app.window(kMainWindow)) {
    (void)window->request_user_attention(platform::AttentionKind::Critical);
    // A hidden window's urgency is seen by nobody: the tray icon and the launcher entry keep
    // asking until the window is shown and focused.
    if (auto asking = app.try_state<Attention>()) asking->request();
  }
  return bridge::Json(nullptr);
}

bridge::Reply set_status(App& app, const bridge::Invocation& call) {
  auto text = bridge::required_string(call.args, "set_status", "text");
  PARVELL_RETURN_IF_ERROR(text);
  if (app.tray(kMainTray)) {
    std::string tooltip = app.config().display_name();
    if (!trim_white_space(*text).empty()) tooltip += ": " + *text;
    // Kept behind a notice that the service is not connected, and shown again after it.
    (void)app.set_tray_tooltip(
        kMainTray, integrations::cut_page_text(std::move(tooltip),
                                               integrations::kMaxTitleCharacters, "tray tooltip"));
  }
  return bridge::Json(nullptr);
}

bridge::Reply install_update(App& app) {
  Status installed = install_pending_update(app);
  PARVELL_RETURN_IF_ERROR(installed);
  return bridge::Json(nullptr);
}

void answer(bridge::Responder& respond, bridge::Reply reply) {
  respond(std::move(reply));
}

}  // namespace

Status install_pending_update(App& app) {
  auto pending = app.try_state<PendingUpdate>();
  if (!pending) return {};
  std::lock_guard lock(pending->mutex);
  if (pending->poisoned) return make_error("poisoned lock: another task failed inside");
  auto release = pending->take();
  if (!release) return {};
  // The release leaves the slot whatever the outcome: the tray no longer offers it.
  offer_update_in_tray(app, std::nullopt);
  try {
    return release->install ? release->install(*release)
                            : Status(make_error("no installer for this release"));
  } catch (const std::exception& e) {
    // The lock stays unusable for the rest of the run, as the installation stopped half-way.
    pending->poisoned = true;
    return make_error(std::string("installation failed: ") + e.what());
  } catch (...) {
    pending->poisoned = true;
    return make_error("installation failed");
  }
}

AppCommandList program_commands() {
  AppCommandList commands;
  commands.emplace_back("version", [](App& app, const bridge::Invocation&, bridge::Responder r) {
    answer(r, version(app));
  });
  commands.emplace_back("attention", [](App& app, const bridge::Invocation&, bridge::Responder r) {
    answer(r, attention(app));
  });
  commands.emplace_back("set_status",
                        [](App& app, const bridge::Invocation& call, bridge::Responder r) {
                          answer(r, set_status(app, call));
                        });
  // Installing unpacks and moves whole directories: it runs off the main thread so the window
  // stays responsive, and holds the slot's lock for the whole installation.
  commands.emplace_back(
      "install_update", [](App& app, const bridge::Invocation&, bridge::Responder r) {
        App* handle = &app;
        Runtime::global().spawn_blocking(
            [handle, r = std::move(r)]() mutable { answer(r, install_update(*handle)); });
      });
  return commands;
}

}  // namespace parvell::app
