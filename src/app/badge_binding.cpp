// The badge facility: the page's navigator.setAppBadge() and clearAppBadge(), shown on the tray
// item "main" and the launcher entry. The access table grants it to the service's page in the
// window `main` only.
#include <memory>

#include "app/attention.h"
#include "app/facilities.h"
#include "bridge/command.h"
#include "common/embedded.h"

PARVELL_DECLARE_EMBEDDED(badge_binding_js)

namespace parvell::app {

using shell::Facility;
using shell::FacilityCommand;

namespace {

using bridge::Invocation;
using bridge::Json;
using bridge::Reply;

Reply set_badge(App& app, const Invocation& call) {
  // No contents is a badge without a number; a count of 0 takes the badge away, as the web
  // platform defines it.
  auto contents = bridge::optional_u64(call.args, "set", "contents");
  PARVELL_RETURN_IF_ERROR(contents);
  auto attention = app.try_state<Attention>();
  if (!attention) return Json(nullptr);
  if (*contents && **contents == 0) {
    attention->clear_badge(call.webview_label);
  } else {
    attention->set_badge(call.webview_label, *contents);
  }
  return Json(nullptr);
}

Reply clear_badge(App& app, const Invocation& call) {
  if (auto attention = app.try_state<Attention>()) attention->clear_badge(call.webview_label);
  return Json(nullptr);
}

FacilityCommand command(std::string name, Reply (*reply)(App&, const Invocation&)) {
  return {std::move(name), [reply](App& app, const Invocation& call, bridge::Responder respond) {
            respond(reply(app, call));
          }};
}

class BadgeFacility final : public Facility {
 public:
  BadgeFacility()
      : Facility({"badge",
                  "badge",
                  std::string(embedded::badge_binding_js_text()),
                  {command("set", &set_badge), command("clear", &clear_badge)}}) {}

  Status initialize(App& app) override {
    // The badge is the page's: the next document starts without one.
    App* handle = &app;
    app.on_page_gone([handle](const std::string& webview) {
      if (auto attention = handle->try_state<Attention>()) attention->clear_badge(webview);
    });
    return {};
  }
};

}  // namespace

std::unique_ptr<Facility> make_badge_facility() {
  return std::make_unique<BadgeFacility>();
}

}  // namespace parvell::app
