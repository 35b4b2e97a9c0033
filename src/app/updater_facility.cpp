// The update facility as the setup step registers it: its settings come from the configuration
// under "updater" and are checked when it is registered.
#include "app/facilities.h"
#include "update/settings.h"

namespace parvell::app {
namespace {

class UpdaterFacility final : public Facility {
 public:
  std::string_view key() const override { return "updater"; }

  Status initialize(App& app) override {
    const auto& plugins = app.config().plugins;
    auto entry = plugins.find("updater");
    nlohmann::json value = entry == plugins.end() ? nlohmann::json::object() : *entry;
    auto settings = update::Settings::from_json(value);
    if (!settings) return Error{settings.error()};
    app.manage(std::make_shared<update::Settings>(std::move(*settings)));
    return {};
  }
};

}  // namespace

std::unique_ptr<Facility> make_updater_facility() { return std::make_unique<UpdaterFacility>(); }

}  // namespace parvell::app
