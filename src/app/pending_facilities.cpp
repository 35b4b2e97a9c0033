// Facilities whose implementation is still being wired in. (Temporary.)
#include "app/facilities.h"

namespace parvell::app {
namespace {

// Supplies a key and nothing more: initialize succeeds without adding a command to the app.
class PlainFacility final : public Facility {
 public:
  explicit PlainFacility(std::string key) : key_(std::move(key)) {}
  std::string_view key() const override { return key_; }
  Status initialize(App&) override { return {}; }

 private:
  // Owned here because key() returns a view into it, which is valid only as long as the facility
  // lives.
  std::string key_;
};

}  // namespace

std::unique_ptr<Facility> make_single_instance_facility(int, char**) {
  return std::make_unique<PlainFacility>("single-instance");
}
std::unique_ptr<Facility> make_window_state_facility() {
  return std::make_unique<PlainFacility>("window-state");
}
Status save_all_window_states(App&, unsigned) { return {}; }

}  // namespace parvell::app
