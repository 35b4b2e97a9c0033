// The single-instance facility as the shell registers it: decides during the build whether this
// launch hands over to a running instance or becomes the instance.
#include <atomic>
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
    options.inherited_listener = kInheritedListenerFd;
    App* handle = &app;
    std::atomic<bool>* ready = &window_ready_;
    Outcome outcome = instance_.start(options, launch_, [handle, ready](HandOver launch) {
      // A launch handed over while this instance is still starting finds no window: the
      // desktop is not even open yet. The delayed first show brings the window up anyway.
      if (!ready->load(std::memory_order_acquire)) return;
      // The arguments and the directory are not used; the launcher's token lets the window
      // come forward as that launch's, and ends the launcher's busy feedback.
      show_main_window(*handle, std::move(launch.activation_token));
    });
    if (outcome == Outcome::Listening) app.hand_down_on_restart(instance_.listening_descriptor());
    if (outcome == Outcome::HandedOver) {
      // The running instance has the launch. End before any window, tray icon or task of this
      // process exists.
      std::fflush(nullptr);
      std::_Exit(0);
    }
    return {};
  }

  // Main thread, once the desktop is open and a window exists: from here on a hand-over may
  // reach the window.
  void on_window_created(App&, platform::Window&) override {
    window_ready_.store(true, std::memory_order_release);
  }

 private:
  HandOver launch_;
  std::atomic<bool> window_ready_{false};
  // Last, so that its listener stops before the members it reads go away.
  SingleInstance instance_;
};

}  // namespace

std::unique_ptr<Facility> make_single_instance_facility(int argc, char** argv) {
  return std::make_unique<SingleInstanceFacility>(argc, argv);
}

}  // namespace parvell::app
