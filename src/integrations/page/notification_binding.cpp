// The notification facility: the page's notification commands, posted as desktop notifications,
// and the user's clicks sent back to the page's "actionPerformed" listeners.
#include "integrations/page/notification_binding.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>

#include "bridge/core_args.h"
#include "common/embedded.h"
#include "common/i18n.h"
#include "common/runtime.h"
#include "integrations/notification.h"
#include "integrations/notification_flood.h"
#include "platform/notifier.h"

PARVELL_DECLARE_EMBEDDED(notification_binding_js)

namespace parvell::integrations::page {
namespace {

using shell::App;
using shell::executable_directory;
using shell::Facility;
using shell::FacilityCommand;
using shell::PageEvents;

using bridge::Invocation;
using bridge::Json;
using bridge::Reply;
using bridge::Responder;

// The page's listeners are the shell's page listeners under this prefix, so that they go away
// with the document that registered them and reach only it, as the shell's own event listeners
// do.
constexpr std::string_view kListenerPrefix = "plugin:notification:";
// Posted notifications remembered for their clicks; the oldest is forgotten beyond this, and its
// page object hears that it will hear nothing more.
constexpr std::size_t kMaxRemembered = 512;
// Page objects of held-back notifications that wait to hear of their summary; beyond this the
// oldest hears at once that it is closed.
constexpr std::size_t kMaxHeldObjects = 16384;

// The icon file beside the program (a release bundle's `icons/`, and the build directory's copy),
// or empty when there is none.
std::string own_icon_file() {
  const std::string directory = executable_directory();
  if (directory.empty()) return {};
  const auto icon = std::filesystem::path(directory) / "icons" / "32x32.png";
  std::error_code error;
  return std::filesystem::is_regular_file(icon, error) ? icon.string() : std::string();
}

// Listeners remembered for remove_listener; a page that registers more loses the oldest.
constexpr std::size_t kMaxListeners = 256;

class NotificationFacility final : public Facility {
 public:
  NotificationFacility()
      : Facility(
            {"notification",
             "notification",
             std::string(embedded::notification_binding_js_text()),
             {
                 command(this, "notify", &NotificationFacility::notify),
                 command(this, "request_permission", &NotificationFacility::request_permission),
                 command(this, "is_permission_granted",
                         &NotificationFacility::is_permission_granted),
                 command(this, "register_action_types",
                         &NotificationFacility::register_action_types),
                 command(this, "register_listener", &NotificationFacility::register_listener),
                 command(this, "remove_listener", &NotificationFacility::remove_listener),
                 command(this, "remove_active", &NotificationFacility::remove_active),
             }}) {}

  // The notifier connects once the desktop is open, so that a notification right after the
  // first page load finds it ready.
  void on_window_created(App& app, platform::Window&) override { notifier(app); }

 private:
  using Method = Reply (NotificationFacility::*)(App&, const Invocation&);
  // A command answered by one of the facility's own members. Static: it runs before the
  // facility is constructed, and only keeps its address.
  static FacilityCommand command(NotificationFacility* self, std::string name, Method method) {
    return {std::move(name), [self, method](App& a, const Invocation& call, Responder respond) {
              respond((self->*method)(a, call));
            }};
  }

  // Where the page's Notification object of a notification hears what becomes of it: a channel
  // of the document that posted it, and the id the page gave the notification.
  struct Reports {
    std::function<void(std::uint64_t, Json)> send;
    std::uint64_t channel = 0;
    std::int32_t id = 0;

    void operator()(const char* event) const {
      if (send) send(channel, Json{{"event", event}, {"id", id}});
    }
  };

  struct Posted {
    Json request;
    std::optional<std::int32_t> page_id;
    std::optional<std::string> tag;
    // Order of the notify calls, so that of two notifications with one tag the later one stays
    // whatever order the server answers them in.
    std::uint64_t sequence = 0;
    std::optional<Reports> reports;
    // The window of the page that posted it: a click on it is the user's input there.
    std::string window_label;
  };

  struct Tagged {
    platform::NotificationId id = 0;
    std::uint64_t sequence = 0;
  };

  platform::Notifier& notifier(App& app) {
    if (!notifier_) {
      const auto& config = app.config();
      platform::NotifierIdentity identity;
      identity.app_name = config.display_name();
      identity.icon = identity.desktop_entry = config.identifier;
      identity.icon_file = own_icon_file();
      identity.icon_width = identity.icon_height = config::AppConfig::kAppIconSize;
      identity.icon_rgba.assign(config.app_icon.begin(), config.app_icon.end());
      notifier_ = platform::create_notifier(std::move(identity));
      App* handle = &app;
      notifier_->set_handlers(
          [this, handle](platform::NotificationId id, const std::string& action) {
            on_action(*handle, id, action);
          },
          [this](platform::NotificationId id) { forget(id); });
    }
    return *notifier_;
  }

  Reply notify(App& app, const Invocation& call) {
    auto request = integrations::read_notification_request(call.args, "notify");
    PARVELL_RETURN_IF_ERROR(request);
    // The page's Notification objects name a channel for what becomes of their notification.
    auto events = bridge::optional_callback_id(call.args, "notify", "events");
    PARVELL_RETURN_IF_ERROR(events);
    if (*events && !request->id) {
      return make_error(
          bridge::invalid_args("events", "notify", "reports need the notification's `id`"));
    }
    integrations::NotificationContent content;
    {
      std::lock_guard lock(types_mutex_);
      content = integrations::notification_content(*request, types_, app.config().display_name());
    }
    platform::DesktopNotification notification{std::move(content.title), std::move(content.body),
                                               std::move(content.sound),
                                               std::move(content.actions)};
    notification.urgency = content.persistent ? platform::DesktopNotification::Urgency::Critical
                                              : platform::DesktopNotification::Urgency::Normal;
    notification.silent = content.silent;
    // Only what is echoed back to the page is kept, bounded in size.
    Posted posted{integrations::echo_of(std::move(request->original)),
                  request->id,
                  std::move(request->tag),
                  ++sequence_,
                  std::nullopt,
                  call.window_label};
    if (*events) posted.reports = Reports{call.send_to_page, **events, *request->id};
    // A page that sends more than its share has the rest summed up in one notification.
    Flood& flood = floods_[call.webview_label];
    flood.window = call.window_label;
    if (!flood.gate.admit(integrations::FloodGate::Clock::now(), flood.held != 0)) {
      hold(app, call.webview_label, notification.urgency, std::move(posted.reports));
      return Json(nullptr);
    }
    if (posted.tag) {
      auto tagged = tags_.find(*posted.tag);
      if (tagged != tags_.end() && posted_.contains(tagged->second.id)) {
        notification.replaces = tagged->second.id;
      }
    }
    notifier(app).post(notification, [this, handle = &app, posted = std::move(posted)](
                                         Result<platform::NotificationId> id) mutable {
      if (!id) {
        if (posted.reports) (*posted.reports)("error");
        return;
      }
      shown(*handle, *id, std::move(posted));
    });
    return Json(nullptr);
  }

  Reply request_permission(App&, const Invocation&) { return Json("granted"); }
  Reply is_permission_granted(App&, const Invocation&) { return Json(true); }

  Reply register_action_types(App&, const Invocation& call) {
    auto types = integrations::read_action_types(call.args, "register_action_types");
    PARVELL_RETURN_IF_ERROR(types);
    std::lock_guard lock(types_mutex_);
    for (auto& type : *types) {
      if (!types_.contains(type.id) && types_.size() >= integrations::kMaxActionTypes) {
        return make_error("too many action types");
      }
      std::string id = type.id;
      types_[id] = std::move(type);
    }
    return Json(nullptr);
  }

  Reply register_listener(App& app, const Invocation& call) {
    auto event = bridge::required_event_name(call.args, "register_listener", "event");
    PARVELL_RETURN_IF_ERROR(event);
    auto channel = bridge::required_callback_id(call.args, "register_listener", "handler");
    PARVELL_RETURN_IF_ERROR(channel);
    PageEvents::Listener listener;
    listener.event = std::string(kListenerPrefix) + *event;
    listener.webview_label = call.webview_label;
    listener.document = call.document;
    listener.handler = *channel;
    std::uint64_t id = app.events().add_listener(std::move(listener));
    std::lock_guard lock(listeners_mutex_);
    listeners_.push_back({call.document, *channel, *event, id});
    if (listeners_.size() > kMaxListeners) {
      app.events().remove_listener(std::string(kListenerPrefix) + listeners_.front().event,
                                   listeners_.front().listener_id);
      listeners_.pop_front();
    }
    return Json(nullptr);
  }

  Reply remove_listener(App& app, const Invocation& call) {
    auto event = bridge::required_event_name(call.args, "remove_listener", "event");
    PARVELL_RETURN_IF_ERROR(event);
    auto channel = bridge::required_callback_id(call.args, "remove_listener", "channelId");
    PARVELL_RETURN_IF_ERROR(channel);
    std::lock_guard lock(listeners_mutex_);
    std::erase_if(listeners_, [&](const Listener& l) {
      if (l.document != call.document || l.channel != *channel || l.event != *event) {
        return false;
      }
      app.events().remove_listener(std::string(kListenerPrefix) + l.event, l.listener_id);
      return true;
    });
    return Json(nullptr);
  }

  Reply remove_active(App& app, const Invocation& call) {
    const Json* list = bridge::find_argument(call.args, "notifications");
    std::vector<std::int32_t> ids;
    if (list) {
      if (!list->is_array()) {
        return bridge::mismatched_argument(*list, "remove_active", "notifications", "a sequence");
      }
      for (const Json& item : *list) {
        const Json* id = item.is_object() ? bridge::find_argument(item, "id") : nullptr;
        if (!id || !id->is_number_integer()) {
          return make_error(bridge::invalid_args("notifications", "remove_active",
                                                 "expected objects with an integer `id`"));
        }
        ids.push_back(id->get<std::int32_t>());
      }
    }
    std::vector<platform::NotificationId> closing;
    for (const auto& [server_id, posted] : posted_) {
      bool named = !list || (posted.page_id &&
                             std::find(ids.begin(), ids.end(), *posted.page_id) != ids.end());
      if (named) closing.push_back(server_id);
    }
    for (auto id : closing) notifier(app).close(id);
    return Json(nullptr);
  }

  // ---- the desktop's side, main thread ----

  // The server has taken a notification. One with a tag takes the place of the shown one with
  // the same tag (the server replaces it in place when it still had it); that one's object hears
  // that it was closed.
  void shown(App& app, platform::NotificationId id, Posted posted) {
    if (posted.tag) {
      auto [tagged, fresh] = tags_.try_emplace(*posted.tag, Tagged{id, posted.sequence});
      if (!fresh) {
        if (tagged->second.sequence > posted.sequence) {
          // A later notification with this tag got its answer first: this one goes at once.
          if (tagged->second.id != id) notifier(app).close(id);
          if (posted.reports) (*posted.reports)("close");
          return;
        }
        const platform::NotificationId previous = tagged->second.id;
        if (auto old = posted_.find(previous); old != posted_.end()) {
          if (old->second.reports) old->second.reports.value()("close");
          if (previous != id) notifier(app).close(previous);
          drop(previous);
        }
        tags_.insert_or_assign(*posted.tag, Tagged{id, posted.sequence});
      }
    }
    std::optional<Reports> reports = posted.reports;
    remember(id, std::move(posted));
    if (reports) (*reports)("show");
  }

  void remember(platform::NotificationId id, Posted posted) {
    if (!posted_.contains(id)) order_.push_back(id);
    posted_[id] = std::move(posted);
    while (order_.size() > kMaxRemembered) {
      auto oldest = posted_.find(order_.front());
      if (oldest != posted_.end() && oldest->second.reports)
        oldest->second.reports.value()("close");
      drop(order_.front());
    }
  }

  // Forgets a notification, and its tag when the tag still names it.
  void drop(platform::NotificationId id) {
    std::erase(order_, id);
    auto it = posted_.find(id);
    if (it == posted_.end()) return;
    if (it->second.tag) {
      auto tagged = tags_.find(*it->second.tag);
      if (tagged != tags_.end() && tagged->second.id == id) tags_.erase(tagged);
    }
    posted_.erase(it);
  }

  // The notification has gone from the desktop; id 0 when the server left with all of them.
  void forget(platform::NotificationId id) {
    for (auto& [_, flood] : floods_) {
      if (flood.summary_id != 0 && (id == 0 || flood.summary_id == id)) summary_gone(flood);
    }
    if (id == 0) {
      for (const auto& [_, posted] : posted_) {
        if (posted.reports) (*posted.reports)("close");
      }
      posted_.clear();
      order_.clear();
      tags_.clear();
      return;
    }
    auto it = posted_.find(id);
    if (it == posted_.end()) return;
    if (it->second.reports) it->second.reports.value()("close");
    drop(id);
  }

  void on_action(App& app, platform::NotificationId id, const std::string& action) {
    for (const auto& [_, flood] : floods_) {
      if (flood.summary_id != id) continue;
      // The summary stands for many: its click brings their page's window forward, and counts
      // as the user's input in it as a click on any of its notifications does.
      if (action != platform::kDefaultAction) return;
      app.note_user_activation(flood.window);
      if (auto window = app.window(flood.window)) {
        (void)window->show();
        (void)window->unminimize();
        (void)window->set_focus();
      }
      return;
    }
    auto it = posted_.find(id);
    if (it == posted_.end()) return;
    // The page may now bring its window forward, as a browser brings the notification's tab.
    app.note_user_activation(it->second.window_label);
    if (action == platform::kDefaultAction && it->second.reports)
      it->second.reports.value()("click");
    app.events().emit(std::string(kListenerPrefix) + "actionPerformed",
                      integrations::action_performed(action, it->second.request));
  }

  // ---- floods ----

  // What one page has had held back, and the summary that stands for it on the desktop.
  struct Flood {
    integrations::FloodGate gate;
    std::string window;  // the window of the page, which a click on the summary brings forward
    // Held back since the last summary went out.
    std::uint64_t held = 0;
    bool critical = false;
    std::deque<Reports> waiting;
    bool scheduled = false;
    // The summary on the desktop, the count it shows and the objects it stands for.
    platform::NotificationId summary_id = 0;
    std::uint64_t summary_count = 0;
    bool summary_critical = false;
    std::deque<Reports> represented;
  };

  static void keep_bounded(std::deque<Reports>& objects) {
    while (objects.size() > kMaxHeldObjects) {
      objects.front()("close");
      objects.pop_front();
    }
  }

  void hold(App& app, const std::string& page, platform::DesktopNotification::Urgency urgency,
            std::optional<Reports> reports) {
    Flood& flood = floods_[page];
    ++flood.held;
    flood.critical = flood.critical || urgency == platform::DesktopNotification::Urgency::Critical;
    if (reports) {
      flood.waiting.push_back(std::move(*reports));
      keep_bounded(flood.waiting);
    }
    schedule_summary(app, page);
  }

  // The summary goes out at the page's next turn.
  void schedule_summary(App& app, const std::string& page) {
    Flood& flood = floods_[page];
    if (flood.scheduled) return;
    flood.scheduled = true;
    const auto now = integrations::FloodGate::Clock::now();
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(flood.gate.next_turn(now) - now);
    App* handle = &app;
    Runtime::global().spawn_after(wait, [this, handle, page] {
      handle->dispatch([this, handle, page] { post_summary(*handle, page); });
    });
  }

  void post_summary(App& app, const std::string& page) {
    Flood& flood = floods_[page];
    flood.scheduled = false;
    if (flood.held == 0) return;
    if (!flood.gate.take_turn(integrations::FloodGate::Clock::now())) {
      schedule_summary(app, page);
      return;
    }
    // Shown in the place of the summary still on the desktop, with the count of both.
    const std::uint64_t count = flood.summary_count + flood.held;
    const bool critical = flood.critical || flood.summary_critical;
    platform::DesktopNotification summary;
    // TRANSLATORS: the title of the one notification that stands for those a page sent faster
    // than they can be shown.
    summary.title = fill(tr_n("{count} more alert", "{count} more alerts", count),
                         {{"count", std::to_string(count)}});
    summary.urgency = critical ? platform::DesktopNotification::Urgency::Critical
                               : platform::DesktopNotification::Urgency::Normal;
    summary.replaces = flood.summary_id;
    flood.summary_count = count;
    flood.summary_critical = critical;
    flood.held = 0;
    flood.critical = false;
    std::deque<Reports> objects = std::move(flood.waiting);
    flood.waiting.clear();
    notifier(app).post(summary, [this, page, objects = std::move(objects)](
                                    Result<platform::NotificationId> id) mutable {
      Flood& answered = floods_[page];
      if (!id) {
        for (const Reports& object : objects) object("error");
        return;
      }
      if (answered.summary_id != 0 && answered.summary_id != *id) {
        // The server showed it beside the earlier summary instead of in its place: this one
        // stands for both, and the earlier one goes.
        const platform::NotificationId earlier = answered.summary_id;
        answered.summary_id = *id;
        notifier_->close(earlier);
      }
      answered.summary_id = *id;
      for (Reports& object : objects) {
        object("show");
        answered.represented.push_back(std::move(object));
      }
      keep_bounded(answered.represented);
    });
  }

  // The summary has left the desktop, and with it the notifications it stood for.
  static void summary_gone(Flood& flood) {
    for (const Reports& object : flood.represented) object("close");
    flood.represented.clear();
    flood.summary_id = 0;
    flood.summary_count = 0;
    flood.summary_critical = false;
  }

  // A listener as the page named it: the registering document's own channel id.
  struct Listener {
    std::string document;
    std::uint64_t channel = 0;
    std::string event;
    std::uint64_t listener_id = 0;
  };

  std::unique_ptr<platform::Notifier> notifier_;
  std::mutex types_mutex_;
  std::map<std::string, integrations::ActionType> types_;
  std::mutex listeners_mutex_;
  std::deque<Listener> listeners_;
  std::map<platform::NotificationId, Posted> posted_;
  std::deque<platform::NotificationId> order_;
  std::map<std::string, Tagged> tags_;
  std::uint64_t sequence_ = 0;
  // By the label of the web view whose page sent them: a new document in it keeps the old
  // one's turns and summary, so that a reload does not start a new burst.
  std::map<std::string, Flood> floods_;
};

}  // namespace

std::unique_ptr<shell::Facility> make_notification_facility() {
  return std::make_unique<NotificationFacility>();
}

}  // namespace parvell::integrations::page
