// The log facility as the shell registers it: set up first, and the page command "log".
#include "logging/page/log_binding.h"

#include "common/embedded.h"
#include "logging/logger.h"
#include "logging/page_command.h"

PARVELL_DECLARE_EMBEDDED(log_binding_js)

namespace parvell::logging::page {
namespace {

using shell::App;
using shell::Facility;

class LogFacility final : public Facility {
 public:
  LogFacility()
      : Facility({"log",
                  "log",
                  std::string(embedded::log_binding_js_text()),
                  {{"log", [](App&, const bridge::Invocation& call, bridge::Responder respond) {
                      respond(logging::log_command(call.args));
                    }}}}) {}

  Status initialize(App& app) override {
    const auto& config = app.config();
    return logging::setup_app_logger(config.identifier, config.display_name());
  }
};

}  // namespace

std::unique_ptr<shell::Facility> make_log_facility() {
  return std::make_unique<LogFacility>();
}

}  // namespace parvell::logging::page
