// The application's entry in docks and task managers: a count on its icon, and a request for
// the user's attention. The GTK build publishes it as com.canonical.Unity.LauncherEntry on the
// session bus, which docks and task managers read by the application's desktop entry.
//
// Thread rule: main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace parvell::platform {

struct LauncherState {
  // The count shown on the icon; none shown when absent.
  std::optional<std::int64_t> count;
  // The entry asks for the user's attention.
  bool urgent = false;

  bool operator==(const LauncherState&) const = default;
};

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Shows `state` from now on, also to docks that start later and after the bus came back.
  virtual void update(const LauncherState& state) = 0;
};

// The launcher entry of the desktop entry `desktop_id` (its file name without ".desktop").
std::unique_ptr<Launcher> create_launcher(const std::string& desktop_id);

}  // namespace parvell::platform
