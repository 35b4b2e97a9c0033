// The opener facility: URLs and files handed to the desktop's default applications or a named
// program, within the opener's scope, and the page's link script.
#include "app/facilities.h"
#include "bridge/core_args.h"
#include "common/embedded.h"
#include "integrations/opener.h"
#include "platform/desktop_open.h"

PARVELL_DECLARE_EMBEDDED(opener_binding_js)

namespace parvell::app {
namespace {

using bridge::Invocation;
using bridge::Json;
using bridge::Reply;
using bridge::Responder;
using integrations::OpenTarget;

// Longer addresses than this are refused rather than handed to another program.
constexpr std::size_t kMaxTargetBytes = 32 * 1024;
// A list of exactly 256 paths is still accepted; 257 is refused as a whole, not cut short.
constexpr std::size_t kMaxRevealItems = 256;

// Gives null when the configuration holds no access list. Both callers pass the pointer straight
// to check_open_scope, which therefore has to cope with a null scope.
const config::ScopeValues* opener_scope(const App& app) {
  return app.config().access ? app.config().access->facility_scope("opener") : nullptr;
}

// Checks the scope, then starts the default handler or the named program.
Reply open(App& app, OpenTarget target, const std::string& value,
           const std::optional<std::string>& program) {
  // The size test comes first, so an oversized value reaches neither the scope check nor another
  // program. A value of 32768 bytes passes and one of 32769 is refused. The error quotes only the
  // first 256 bytes, which keeps the reply small.
  if (value.size() > kMaxTargetBytes) {
    return make_error(
        integrations::not_allowed_text(target, value.substr(0, 256) + "...", program));
  }
  // Must stay ahead of find_program: a call outside the scope then gets the scope's error and
  // learns nothing about whether the named program exists.
  Status allowed = integrations::check_open_scope(opener_scope(app), target, value, program);
  if (!allowed) return Error{allowed.error()};
  Status started;
  if (program) {
    auto executable = platform::find_program(*program);
    if (!executable) return make_error(integrations::unknown_program_text(*program));
    started = platform::open_with_program(*executable, value);
  } else {
    started = platform::open_with_default(value);
  }
  if (!started) return Error{started.error()};
  return Json(nullptr);
}

Reply open_url(App& app, const Invocation& call) {
  auto url = bridge::required_string(call.args, "open_url", "url");
  if (!url) return Error{url.error()};
  // Two outcomes are kept apart here: a failed read ends the call with its error, while an empty
  // optional is passed on and makes open use the default application.
  auto with = bridge::optional_string(call.args, "open_url", "with");
  if (!with) return Error{with.error()};
  return open(app, OpenTarget::Url, *url, *with);
}

Reply open_path(App& app, const Invocation& call) {
  auto path = bridge::required_string(call.args, "open_path", "path");
  if (!path) return Error{path.error()};
  auto with = bridge::optional_string(call.args, "open_path", "with");
  if (!with) return Error{with.error()};
  return open(app, OpenTarget::Path, *path, *with);
}

// Works through the responder because the desktop's answer arrives in a callback. Every early
// return responds first, so that the page's call is not left waiting.
void reveal_item_in_dir(App& app, const Invocation& call, Responder respond) {
  auto paths = bridge::required_string_list(call.args, "reveal_item_in_dir", "paths");
  if (!paths) return respond(Error{paths.error()});
  if (paths->size() > kMaxRevealItems) {
    return respond(
        make_error(bridge::invalid_args("paths", "reveal_item_in_dir", "too many paths")));
  }
  // The whole list is checked before anything is shown, so one refused path means that none is
  // revealed.
  for (const auto& path : *paths) {
    Status allowed =
        integrations::check_open_scope(opener_scope(app), OpenTarget::Path, path, std::nullopt);
    if (!allowed) return respond(Error{allowed.error()});
    // The folder itself is not used. The call is there to turn away a path for which parent_folder
    // fails before the desktop is asked.
    auto parent = integrations::parent_folder(path);
    if (!parent) return respond(Error{parent.error()});
  }
  // The responder is captured by value, so the callback does not depend on this function's frame
  // still being there.
  platform::reveal_items(*paths, [respond](Status shown) {
    if (!shown) return respond(Error{shown.error()});
    respond(Json(nullptr));
  });
}

class OpenerFacility final : public Facility {
 public:
  std::string_view key() const override { return "opener"; }
  std::string_view binding_name() const override { return "opener"; }
  std::string page_script() const override {
    return std::string(embedded::opener_binding_js_text());
  }

  Status initialize(App& app) override {
    // open_url and open_path return their reply, so small wrappers pass it to the responder;
    // reveal_item_in_dir already takes one and is registered directly. The part before the bar is
    // what permission_catalogue matches to group these commands.
    app.add_command(
        "plugin:opener|open_url",
        [](App& a, const Invocation& call, Responder respond) { respond(open_url(a, call)); });
    app.add_command(
        "plugin:opener|open_path",
        [](App& a, const Invocation& call, Responder respond) { respond(open_path(a, call)); });
    app.add_command("plugin:opener|reveal_item_in_dir", &reveal_item_in_dir);
    return {};
  }
};

}  // namespace

std::unique_ptr<Facility> make_opener_facility() {
  return std::make_unique<OpenerFacility>();
}

}  // namespace parvell::app
