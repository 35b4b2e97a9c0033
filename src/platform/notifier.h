// Desktop notifications: posting a notification and hearing which of its actions the user chose.
// The GTK build implements this over org.freedesktop.Notifications on the session bus. Title and
// body are plain text; a server that renders markup in bodies gets the body escaped.
//
// Thread rule: every member runs on the main thread, and the callbacks are called there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace parvell::platform {

struct DesktopNotification {
  std::string title;
  std::string body;
  // A named sound; none plays when absent.
  std::optional<std::string> sound;
  // Buttons, as (action key, label) pairs, in order. A click on the body is the action
  // kDefaultAction, which every notification offers.
  std::vector<std::pair<std::string, std::string>> actions;
  // How the server ranks it: a critical one stays until the user closes it and is drawn as an
  // alarm; the others expire as the server decides.
  enum class Urgency { Low, Normal, Critical };
  Urgency urgency = Urgency::Normal;
  // No sound plays, not even the server's own.
  bool silent = false;
  // A notification shown earlier that this one takes the place of; 0 for none.
  std::uint32_t replaces = 0;
};

inline constexpr const char* kDefaultAction = "default";

// The notification server's own id of a posted notification.
using NotificationId = std::uint32_t;

class Notifier {
 public:
  // Called with the id of a posted notification and the key of the action the user chose.
  using ActionHandler = std::function<void(NotificationId id, const std::string& action)>;
  // Called when a posted notification has gone (closed, dismissed or expired) or when the server
  // that showed it has left, which forgets every notification it showed (id 0).
  using ClosedHandler = std::function<void(NotificationId id)>;
  // Called with the server's id once it has taken the notification, or with the error.
  using Posted = std::function<void(Result<NotificationId>)>;

  virtual ~Notifier() = default;

  // Whether a notification server is on the bus right now.
  virtual bool available() const = 0;
  // Posts at once, without waiting for the server; failures reach `posted` (which may be
  // empty) and are otherwise only logged below Info.
  virtual void post(const DesktopNotification& notification, Posted posted) = 0;
  // Closes a notification this notifier posted.
  virtual void close(NotificationId id) = 0;
  virtual void set_handlers(ActionHandler on_action, ClosedHandler on_closed) = 0;
};

// Identity shown with every notification: the application's name, its icon and the desktop
// entry it belongs to (the application identifier). The icon is the file `icon_file` when there
// is one (sent as a file URI, a few bytes per notification); otherwise it is the theme name
// `icon`, with its pixels (straight-alpha RGBA, row by row) carried by every notification, so
// that the application's own icon is shown even where no icon theme has it.
struct NotifierIdentity {
  std::string app_name;
  std::string icon;
  std::string icon_file;
  std::string desktop_entry;
  std::uint32_t icon_width = 0;
  std::uint32_t icon_height = 0;
  std::vector<std::uint8_t> icon_rgba;
};

// The notifier of this build. Main thread; it connects in the background and follows the
// server's coming and going for as long as it lives.
std::unique_ptr<Notifier> create_notifier(NotifierIdentity identity);

}  // namespace parvell::platform
