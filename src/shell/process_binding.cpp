// The process facility: the page's exit and restart, both through the event loop so that the
// usual exit path (the window-state save among it) runs first.
#include "shell/process_binding.h"

#include <limits>

#include "common/embedded.h"

PARVELL_DECLARE_EMBEDDED(process_binding_js)

namespace parvell::shell {
namespace {

using bridge::Invocation;
using bridge::Json;
using bridge::Responder;

void exit_command(App& app, const Invocation& call, Responder respond) {
  auto code = bridge::required_int(call.args, "exit", "code");
  if (!code) return respond(Error{code.error()});
  if (*code < std::numeric_limits<std::int32_t>::min() ||
      *code > std::numeric_limits<std::int32_t>::max()) {
    return respond(make_error(bridge::invalid_args(
        "code", "exit", "invalid value: integer `" + std::to_string(*code) + "`, expected i32")));
  }
  respond(Json(nullptr));
  app.exit(static_cast<int>(*code));
}

// Ends the program and starts it again; the page has its answer before the program goes.
void restart_command(App& app, const Invocation&, Responder respond) {
  respond(Json(nullptr));
  app.restart();
}

}  // namespace

std::unique_ptr<Facility> make_process_facility() {
  return std::make_unique<Facility>(
      FacilityDeclaration{"process",
                          "process",
                          std::string(embedded::process_binding_js_text()),
                          {{"exit", &exit_command}, {"restart", &restart_command}}});
}

}  // namespace parvell::shell
