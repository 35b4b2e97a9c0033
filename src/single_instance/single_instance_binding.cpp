#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "single_instance/single_instance_binding.h"

namespace parvell::single_instance {
namespace {

using shell::App;
using shell::Facility;
using shell::kInheritedListenerFd;

class SingleInstanceFacility final : public Facility {
 public:
  SingleInstanceFacility(int argc, char** argv, HandedOverLaunch on_launch)
      : Facility({"single-instance", "", "", {}}),
        launch_(current_launch(argc, argv)),
        on_launch_(std::move(on_launch)) {}

  Status initialize(App& app) override {
    SingleInstance::Options options;
    options.socket_path = socket_path(app.config().identifier);
    options.inherited_listener = kInheritedListenerFd;
    std::atomic<bool>* ready = &window_ready_;
    const HandedOverLaunch* on_launch = &on_launch_;
    Outcome outcome = instance_.start(options, launch_, [ready, on_launch](HandOver launch) {
      // A launch handed over while this instance is still starting finds no window: the
      // desktop is not even open yet. The delayed first show brings the window up anyway.
      if (!ready->load(std::memory_order_acquire)) return;
      if (*on_launch) (*on_launch)(std::move(launch));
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
  HandedOverLaunch on_launch_;
  std::atomic<bool> window_ready_{false};
  // Last, so that its listener stops before the members it reads go away.
  SingleInstance instance_;
};

}  // namespace

std::unique_ptr<shell::Facility> make_single_instance_facility(int argc, char** argv,
                                                               HandedOverLaunch on_launch) {
  return std::make_unique<SingleInstanceFacility>(argc, argv, std::move(on_launch));
}

}  // namespace parvell::single_instance
