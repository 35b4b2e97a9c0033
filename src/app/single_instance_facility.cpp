// The single-instance facility as the shell registers it: decides during the build whether this
// launch hands over to a running instance or becomes the instance.
#include <cstdio>
#include <cstdlib>

#include "app/facilities.h"
#include "app/program.h"
#include "app/single_instance.h"

namespace parvell::app {
namespace {

class SingleInstanceFacility final : public Facility {
 public:
  SingleInstanceFacility(int argc, char** argv) : launch_(current_launch(argc, argv)) {}

  std::string_view key() const override { return "single-instance"; }

  Status initialize(App& app) override {
    SingleInstance::Options options;
    options.socket_path = socket_path(app.config().identifier);
    options.mode = launch_mode_from_environment();
    App* handle = &app;
    Outcome outcome = instance_.start(options, launch_,
                                      [handle](std::vector<std::string>, std::string) {
                                        show_main_window(*handle);
                                      });
    if (outcome == Outcome::HandedOver) {
      // The running instance has the launch. End before any window, tray icon or task of this
      // process exists.
      std::fflush(nullptr);
      std::_Exit(0);
    }
    return {};
  }

 private:
  HandOver launch_;
  SingleInstance instance_;
};

}  // namespace

std::unique_ptr<Facility> make_single_instance_facility(int argc, char** argv) {
  return std::make_unique<SingleInstanceFacility>(argc, argv);
}

}  // namespace parvell::app
