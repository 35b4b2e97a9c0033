/*
 * Keeps one list of listeners behind a mutex and sends events to those that match. An emit copies
 * the matching listeners under the lock and delivers from that copy after releasing it, so the
 * delivery callback may call back into this class. Registrations within the budget are counted per
 * document and may trigger a replay; the others do neither. The emit functions do not check the
 * size themselves: check_emit_budget is a separate call to make beforehand.
 */
#include "shell/page_events.h"

#include <algorithm>

namespace parvell::shell {

std::uint64_t PageEvents::add_listener(Listener listener) {
  std::lock_guard lock(mutex_);
  listener.id = next_id_++;
  listeners_.push_back(std::move(listener));
  return listeners_.back().id;
}

Result<std::uint64_t> PageEvents::add_listener_within_budget(Listener listener) {
  Replay replay;
  {
    std::lock_guard lock(mutex_);
    // Listeners added through add_listener for the same document are in this list too, so they
    // count here although they are never refused.
    const auto held = static_cast<std::size_t>(
        std::count_if(listeners_.begin(), listeners_.end(), [&](const Listener& l) {
          return l.webview_label == listener.webview_label && l.document == listener.document;
        }));
    if (held >= kMaxListenersPerDocument) {
      return make_error("too many event listeners: a page may hold " +
                        std::to_string(kMaxListenersPerDocument));
    }
    listener.id = next_id_++;
    // Copied, not moved, since the replay and the returned id below still need it.
    listeners_.push_back(listener);
    // The replay is copied so that it can run after the lock is released, even if another thread
    // replaces it meanwhile.
    if (auto it = replays_.find(listener.event); it != replays_.end()) replay = it->second;
  }
  // Outside the lock: the replay may wait on the program's own state.
  if (replay) {
    if (auto payload = replay()) send(listener, *payload);
  }
  return listener.id;
}

void PageEvents::remove_listener(std::string_view event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  // Both must match: a known id given with another event removes nothing.
  std::erase_if(listeners_, [&](const Listener& l) { return l.id == id && l.event == event; });
}

void PageEvents::forget_page(std::string_view webview_label) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const Listener& l) { return l.webview_label == webview_label; });
}

void PageEvents::replay_to_new_listeners(std::string event, Replay current) {
  std::lock_guard lock(mutex_);
  // A later call for the same event replaces the earlier replay; listeners already registered are
  // not called.
  replays_.insert_or_assign(std::move(event), std::move(current));
}

std::vector<PageEvents::Listener> PageEvents::reached(std::string_view event,
                                                      std::string_view target) const {
  std::vector<Listener> out;
  std::lock_guard lock(mutex_);
  for (const auto& l : listeners_) {
    if (l.event == event && (target.empty() || l.webview_label == target || l.target == target)) {
      out.push_back(l);
    }
  }
  return out;
}

Status PageEvents::check_emit_budget(std::string_view event, std::string_view target,
                                     const nlohmann::json& payload) const {
  const std::size_t listeners = reached(event, target).size();
  if (listeners == 0) return {};
  const std::size_t bytes =
      payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size();
  // Dividing the limit avoids an overflow in bytes times listeners, and the early return above
  // rules out a division by zero. With 4 listeners, a payload may take 4194304 bytes.
  if (bytes > kMaxEmitBytes / listeners) {
    return make_error("the event is too large for its " + std::to_string(listeners) +
                      " listeners: at most " + std::to_string(kMaxEmitBytes) +
                      " bytes may be sent in one emit");
  }
  return {};
}

void PageEvents::send(const Listener& listener, const nlohmann::json& payload) const {
  deliver_(listener.webview_label, listener.document, listener.handler,
           {{"event", listener.event}, {"id", listener.id}, {"payload", payload}});
}

void PageEvents::emit(std::string_view event, const nlohmann::json& payload) {
  for (const auto& l : reached(event, "")) send(l, payload);
}

void PageEvents::emit_to(std::string_view target, std::string_view event,
                         const nlohmann::json& payload) {
  for (const auto& l : reached(event, target)) send(l, payload);
}

}  // namespace parvell::shell
