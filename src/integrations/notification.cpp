#include "integrations/notification.h"

#include <limits>

#include "common/json_text.h"
#include "integrations/page_text.h"

namespace parvell::integrations {
namespace {

// `Int32` limits the range where `Integer` takes whatever integer the JSON holds; `StringList`
// checks each element where `List` looks only at the container.
enum class Kind { String, Bool, Int32, Integer, StringList, List, Object };

// Every key of a NotificationRequest and the JSON type it must have.
constexpr std::pair<std::string_view, Kind> kRequestKeys[] = {
    {"id", Kind::Int32},
    {"channelId", Kind::String},
    {"title", Kind::String},
    {"body", Kind::String},
    {"schedule", Kind::Object},
    {"largeBody", Kind::String},
    {"summary", Kind::String},
    {"actionTypeId", Kind::String},
    {"group", Kind::String},
    {"groupSummary", Kind::Bool},
    {"sound", Kind::String},
    {"inboxLines", Kind::StringList},
    {"icon", Kind::String},
    {"largeIcon", Kind::String},
    {"iconColor", Kind::String},
    {"attachments", Kind::List},
    {"extra", Kind::Object},
    {"ongoing", Kind::Bool},
    {"autoCancel", Kind::Bool},
    {"silent", Kind::Bool},
    {"visibility", Kind::Integer},
    {"usesChronometer", Kind::Bool},
    {"chronometerCountDown", Kind::Bool},
};

const char* expected_text(Kind kind) {
  switch (kind) {
    case Kind::String:
      return "a string";
    case Kind::Bool:
      return "a boolean";
    case Kind::Int32:
      return "i32";
    case Kind::Integer:
      return "an integer";
    case Kind::StringList:
      return "a sequence of strings";
    case Kind::List:
      return "a sequence";
    case Kind::Object:
      return "a map";
  }
  return "a value";
}

bool has_kind(const Json& value, Kind kind) {
  switch (kind) {
    case Kind::String:
      return value.is_string();
    case Kind::Bool:
      return value.is_boolean();
    case Kind::Int32:
      // Unsigned values are compared as such first: read as a signed 64-bit number,
      // 18446744073709551615 would turn into -1 and pass the range check below.
      if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>() <=
               static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
      }
      if (!value.is_number_integer()) return false;
      return value.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
             value.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
    case Kind::Integer:
      // True for signed and unsigned integers alike, but not for a number stored as floating
      // point, such as 1.0.
      return value.is_number_integer();
    case Kind::StringList:
      if (!value.is_array()) return false;
      for (const Json& item : value) {
        if (!item.is_string()) return false;
      }
      return true;
    case Kind::List:
      return value.is_array();
    case Kind::Object:
      return value.is_object();
  }
  return false;
}

// A member of the wrong type looks the same as an absent one. For keys in `kRequestKeys` the
// caller has already refused that case; for others, such as `tag`, the value is silently ignored.
std::optional<std::string> string_at(const Json& object, std::string_view key) {
  auto it = object.find(std::string(key));
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Reads {id, title} style members of an action set or action.
Result<std::string> member_string(const Json& object, std::string_view key,
                                  std::string_view command, std::string_view what) {
  // `object` must already be known to be a JSON object. A null member counts as missing, not as a
  // type mismatch.
  auto it = object.find(std::string(key));
  if (it == object.end() || it->is_null()) {
    return make_error(bridge::invalid_args(
        "types", command, std::string(what) + " without `" + std::string(key) + "`"));
  }
  if (!it->is_string()) {
    return make_error(bridge::invalid_args("types", command,
                                           type_mismatch_reason(*it, "a string") + " for `" +
                                               std::string(key) + "` of " + std::string(what)));
  }
  return it->get<std::string>();
}

}  // namespace

// Expects UTF-8 and may return less than `max_bytes`: "aé" is three bytes, so a limit of 2 points
// at the second byte of "é", steps back to its first and leaves "a". Reading `text[end]` is in
// range because shorter text has already returned.
std::string truncate_utf8(std::string text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  // Step back over continuation bytes to the start of the sequence that would be split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

Result<NotificationRequest> read_notification_request(const Json& args, std::string_view command) {
  const Json* options = bridge::find_argument(args, "options");
  if (!options) return bridge::missing_argument(command, "options");
  if (!options->is_object())
    return bridge::mismatched_argument(*options, command, "options", "a map");
  for (const auto& [key, kind] : kRequestKeys) {
    auto it = options->find(std::string(key));
    if (it == options->end() || it->is_null() || has_kind(*it, kind)) continue;
    return make_error(bridge::invalid_args(
        "options", command,
        type_mismatch_reason(*it, expected_text(kind)) + " for `" + std::string(key) + "`"));
  }
  NotificationRequest request;
  request.original = *options;
  if (auto it = options->find("id"); it != options->end() && !it->is_null()) {
    request.id = static_cast<std::int32_t>(it->get<std::int64_t>());
  }
  request.title = string_at(*options, "title");
  request.body = string_at(*options, "body");
  request.sound = string_at(*options, "sound");
  request.action_type_id = string_at(*options, "actionTypeId");
  request.tag = string_at(*options, "tag");
  if (request.tag) {
    if (request.tag->empty())
      request.tag.reset();
    else
      *request.tag = truncate_utf8(std::move(*request.tag), kMaxTitleBytes);
  }
  auto interaction = options->find("requireInteraction");
  request.require_interaction =
      interaction != options->end() && interaction->is_boolean() && interaction->get<bool>();
  auto silent = options->find("silent");
  request.silent = silent != options->end() && silent->is_boolean() && silent->get<bool>();
  return request;
}

// All or nothing: one bad type or action refuses the whole list. Members other than those read
// here are not carried over, unlike in a notification request, which keeps its original.
Result<std::vector<ActionType>> read_action_types(const Json& args, std::string_view command) {
  const Json* types = bridge::find_argument(args, "types");
  if (!types) return bridge::missing_argument(command, "types");
  if (!types->is_array())
    return bridge::mismatched_argument(*types, command, "types", "a sequence");
  if (types->size() > kMaxActionTypes) {
    return make_error(bridge::invalid_args(
        "types", command, "more than " + std::to_string(kMaxActionTypes) + " action types"));
  }
  std::vector<ActionType> out;
  for (const Json& type : *types) {
    if (!type.is_object()) {
      return make_error(
          bridge::invalid_args("types", command, type_mismatch_reason(type, "an action type")));
    }
    ActionType parsed;
    auto id = member_string(type, "id", command, "an action type");
    PARVELL_RETURN_IF_ERROR(id);
    parsed.id = std::move(*id);
    auto actions = type.find("actions");
    // An empty `actions` list is accepted and gives a type without buttons; a missing or null one
    // is an error.
    if (actions == type.end() || !actions->is_array()) {
      return make_error(bridge::invalid_args("types", command,
                                             "action type `" + parsed.id + "` without `actions`"));
    }
    if (actions->size() > kMaxActionsPerType) {
      return make_error(bridge::invalid_args("types", command,
                                             "action type `" + parsed.id + "` has more than " +
                                                 std::to_string(kMaxActionsPerType) + " actions"));
    }
    for (const Json& action : *actions) {
      if (!action.is_object()) {
        return make_error(
            bridge::invalid_args("types", command, type_mismatch_reason(action, "an action")));
      }
      auto action_id = member_string(action, "id", command, "an action");
      PARVELL_RETURN_IF_ERROR(action_id);
      auto title = member_string(action, "title", command, "an action");
      PARVELL_RETURN_IF_ERROR(title);
      // The body's own action key is not a button.
      if (*action_id == "default") {
        return make_error(
            bridge::invalid_args("types", command, "the action id `default` is reserved"));
      }
      // Titles are stored in full here and cut only when `notification_content` builds the
      // buttons.
      parsed.actions.push_back({std::move(*action_id), std::move(*title)});
    }
    out.push_back(std::move(parsed));
  }
  return out;
}

NotificationContent notification_content(const NotificationRequest& request,
                                         const std::map<std::string, ActionType>& types,
                                         std::string_view product_name) {
  NotificationContent content;
  content.title = cut_page_text(request.title.value_or(std::string(product_name)),
                                kMaxNotificationTitleCharacters, "notification title");
  content.body =
      cut_page_text(request.body.value_or(""), kMaxNotificationBodyCharacters, "notification body");
  content.silent = request.silent;
  if (request.sound && !request.sound->empty() && !request.silent) {
    content.sound = *request.sound == kDefaultSoundAlias ? std::string(kDefaultSoundName)
                                                         : truncate_utf8(*request.sound, 256);
  }
  content.persistent = request.require_interaction;
  if (request.action_type_id) {
    auto it = types.find(*request.action_type_id);
    if (it != types.end()) {
      for (const auto& action : it->second.actions) {
        content.actions.emplace_back(action.id, truncate_utf8(action.title, kMaxTitleBytes));
      }
    }
  }
  return content;
}

// Taken by value because members are moved out of it. A request within `kMaxEchoBytes` comes back
// unchanged, and so does a value that is not an object, whatever its size; otherwise oversized
// members are left out whole, never shortened.
Json echo_of(Json request) {
  // The `replace` handler matters: by default `dump` throws on a string that is not valid UTF-8.
  auto size_of = [](const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace).size();
  };
  if (!request.is_object() || size_of(request) <= kMaxEchoBytes) return request;
  Json kept = Json::object();
  // Starts with the two braces.
  std::size_t total = 2;
  for (auto& [key, value] : request.items()) {
    // The 4 covers the key's quotes, the colon and a comma: `"id":7,` is 1 + 2 + 4 = 7 bytes.
    std::size_t bytes = size_of(value) + key.size() + 4;
    // Skips instead of stopping, so a smaller member further on can still fit.
    if (bytes > kMaxEchoMemberBytes || total + bytes > kMaxEchoBytes) continue;
    total += bytes;
    kept[key] = std::move(value);
  }
  return kept;
}

// The key `default` stands for the notification's body and reaches the page as "tap"; other keys
// pass unchanged. This is why `read_action_types` reserves that id: a button using it would be
// reported as a tap.
Json action_performed(std::string_view action_key, const Json& request) {
  return Json{{"actionId", action_key == "default" ? std::string("tap") : std::string(action_key)},
              {"inputValue", nullptr},
              {"notification", request}};
}

}  // namespace parvell::integrations
