// The notification facility's data: the page's notification requests, its action types, and
// what a notification and the "actionPerformed" event are made of. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/command.h"

namespace parvell::integrations {

using Json = nlohmann::json;

// The page's NotificationRequest, with the keys the desktop uses read out. `original` is the
// object as the page sent it, echoed back in events.
struct NotificationRequest {
  Json original;
  std::optional<std::int32_t> id;
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<std::string> sound;
  std::optional<std::string> action_type_id;
  // Keys of the page's standard notification options, outside the facility's own set: read when
  // they have the right type and otherwise ignored, as every other key outside the set is. A
  // notification with a tag replaces the shown one with the same tag.
  std::optional<std::string> tag;
  bool require_interaction = false;
  // No sound at all, not even one the notification server would play of its own accord.
  bool silent = false;
};

// Reads the `options` argument of `notify`. Every key of the request is type-checked (a value of
// the wrong type refuses the command); keys it does not know are left alone.
Result<NotificationRequest> read_notification_request(const Json& args, std::string_view command);

struct NotificationAction {
  std::string id;
  std::string title;
};

struct ActionType {
  std::string id;
  std::vector<NotificationAction> actions;
};

// Reads the `types` argument of `register_action_types`.
Result<std::vector<ActionType>> read_action_types(const Json& args, std::string_view command);

// Limits that keep a page from growing the program's memory or the server's without end.
inline constexpr std::size_t kMaxActionTypes = 256;
inline constexpr std::size_t kMaxActionsPerType = 16;
inline constexpr std::size_t kMaxTitleBytes = 1024;
inline constexpr std::size_t kMaxBodyBytes = 16 * 1024;

// The sound name the page uses for "the system's default notification sound", and the
// freedesktop sound theme name it stands for.
inline constexpr std::string_view kDefaultSoundAlias = "NSUserNotificationDefaultSoundName";
inline constexpr std::string_view kDefaultSoundName = "message-new-instant";

// What the desktop shows for a request.
struct NotificationContent {
  std::string title;
  std::string body;
  std::optional<std::string> sound;
  std::vector<std::pair<std::string, std::string>> actions;  // (action id, button label)
  // Stays until the user closes it, instead of expiring as the desktop decides, and is shown as
  // critical: an alarm the user must see, not a passing message.
  bool persistent = false;
  bool silent = false;
};

// The title defaults to `product_name`; the actions come from the registered type that
// `actionTypeId` names, none when it names no registered type. Over-long texts are cut at a
// character boundary.
NotificationContent notification_content(const NotificationRequest& request,
                                         const std::map<std::string, ActionType>& types,
                                         std::string_view product_name);

// The "actionPerformed" event for the action key the desktop reported ("default" for the body).
Json action_performed(std::string_view action_key, const Json& request);

// What the facility keeps of a posted request, to echo back in its events: the request as the
// page sent it when its JSON text is at most kMaxEchoBytes; otherwise only its members of at
// most kMaxEchoMemberBytes each (a 4 MB `extra` is not kept for every notification).
inline constexpr std::size_t kMaxEchoBytes = 16 * 1024;
inline constexpr std::size_t kMaxEchoMemberBytes = 1024;
Json echo_of(Json request);

// `text` cut to at most `max_bytes` without splitting a UTF-8 sequence.
std::string truncate_utf8(std::string text, std::size_t max_bytes);

}  // namespace parvell::integrations
