// The slot through which the update task hands a verified release to `install_update`. It is
// registered in the shared-state registry only once a release has been downloaded and verified.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace parvell::app {

struct PendingRelease {
  std::string version;
  std::any release;  // the updater's release handle
  std::vector<std::uint8_t> bytes;
  // Installs this release from its bytes, verifying them again first. On success the program
  // restarts and the call does not return.
  std::function<Status(PendingRelease&)> install;
};

class PendingUpdate {
 public:
  explicit PendingUpdate(PendingRelease release) : slot_(std::move(release)) {}

  // A lock that remembers whether an earlier holder failed while holding it.
  std::mutex mutex;
  bool poisoned = false;

  std::optional<PendingRelease> take() {
    std::optional<PendingRelease> out = std::move(slot_);
    slot_.reset();
    return out;
  }

  // The version waiting in the slot, if any. Call with `mutex` held.
  std::optional<std::string> version() const {
    if (!slot_) return std::nullopt;
    return slot_->version;
  }

  // Puts a release in the slot, in place of whatever waited there (a later check found another
  // release). Call with `mutex` held.
  void put(PendingRelease release) { slot_ = std::move(release); }

 private:
  std::optional<PendingRelease> slot_;
};

}  // namespace parvell::app
