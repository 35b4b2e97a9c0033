// The events that pages listen to: the listeners that each document registered through the
// bridge, the budgets that bound what a page may register and send, the state replayed to a
// listener that comes late, and the sending of an event to every listener it reaches.
//
// Thread rule: any thread. What is sent leaves through the delivery callback, called on the
// thread that emits (or listens, for a replay) and never with a lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace parvell::shell {

// Budgets of one document: a hostile page cannot grow the main process without bound.
inline constexpr std::size_t kMaxListenersPerDocument = 256;
inline constexpr std::size_t kMaxEmitBytes = 16 * 1024 * 1024;

class PageEvents {
 public:
  // One listener that a page registered.
  struct Listener {
    std::uint64_t id = 0;  // given when it is added
    std::string event;
    std::string webview_label;
    std::string document;  // the token of the document that registered it
    std::string target;    // "" for any
    std::uint64_t handler = 0;
  };
  // Hands `message` ({"event", "id", "payload"}) to the callback `handler` of `document` in the
  // web view `webview_label`.
  using Deliver = std::function<void(const std::string& webview_label, const std::string& document,
                                     std::uint64_t handler, const nlohmann::json& message)>;
  // What a listener that starts listening hears at once: a state announced before it listened,
  // or nothing.
  using Replay = std::function<std::optional<nlohmann::json>()>;

  explicit PageEvents(Deliver deliver) : deliver_(std::move(deliver)) {}

  // Adds a listener that the program registered for a page, outside the document's budget, and
  // answers its id.
  std::uint64_t add_listener(Listener listener);
  // Adds a listener within the document's budget (a page's own listen and register_listener
  // calls): refused once the document holds kMaxListenersPerDocument. A replay of the event is
  // delivered to it at once.
  Result<std::uint64_t> add_listener_within_budget(Listener listener);
  // Removes the listener `id`, when it listens to `event`.
  void remove_listener(std::string_view event, std::uint64_t id);
  // Removes every listener of the pages in the web view `webview_label` (a new document
  // replaced them).
  void forget_page(std::string_view webview_label);

  // A listener of `event` added within the budget hears at once what `current` answers.
  void replay_to_new_listeners(std::string event, Replay current);

  // Whether an emit of `payload` from a page, to the listeners of `event` (in `target`, or
  // everywhere for ""), stays within kMaxEmitBytes: each listener gets its own copy.
  Status check_emit_budget(std::string_view event, std::string_view target,
                           const nlohmann::json& payload) const;
  // Sends an event to every listener of every page.
  void emit(std::string_view event, const nlohmann::json& payload);
  // Sends an event to the listeners of the pages in the window (or web view) `target`, and to
  // the listeners that named `target` as theirs.
  void emit_to(std::string_view target, std::string_view event, const nlohmann::json& payload);

 private:
  // The listeners of `event` that `target` reaches ("" reaches all of them).
  std::vector<Listener> reached(std::string_view event, std::string_view target) const;
  void send(const Listener& listener, const nlohmann::json& payload) const;

  const Deliver deliver_;
  mutable std::mutex mutex_;
  std::vector<Listener> listeners_;
  std::uint64_t next_id_ = 1;
  std::map<std::string, Replay, std::less<>> replays_;
};

}  // namespace parvell::shell
