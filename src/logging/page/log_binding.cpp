// The log facility as the shell registers it: set up first, and the page command "log".
#include "logging/page/log_binding.h"

#include "common/embedded.h"
#include "logging/log_facility.h"
#include "logging/page_command.h"

PARVELL_DECLARE_EMBEDDED(log_binding_js)

namespace parvell::app {
namespace {

class LogFacility final : public Facility {
 public:
  std::string_view key() const override { return "log"; }
  std::string_view binding_name() const override { return "log"; }
  std::string page_script() const override { return std::string(embedded::log_binding_js_text()); }

  Status initialize(App& app) override {
    const auto& config = app.config();
    Status status = logging::setup_app_log_facility(config.identifier, config.display_name());
    if (!status) return status;
    app.add_commands(*this,
                     {{"log", [](App&, const bridge::Invocation& call, bridge::Responder respond) {
                         respond(logging::log_command(call.args));
                       }}});
    return {};
  }
};

}  // namespace

std::unique_ptr<Facility> make_log_facility() {
  return std::make_unique<LogFacility>();
}

}  // namespace parvell::app
