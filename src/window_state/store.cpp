#include "window_state/store.h"

#include <system_error>

#include "platform/base_directories.h"
#include "window_state/atomic_file.h"

namespace parvell::window_state {
namespace {

WindowStateMap read_state_file(const Result<std::filesystem::path>& directory,
                               const std::string& file_name) {
  if (!directory) return {};
  remove_stale_temporaries(*directory / file_name);
  auto text = read_regular_file(*directory / file_name);
  if (!text) return {};
  return parse_state(*text).value_or(WindowStateMap{});
}

bool corner_on(const MonitorRect& m, std::int64_t x, std::int64_t y) {
  return m.x <= x && x < std::int64_t{m.x} + m.width && m.y <= y &&
         y < std::int64_t{m.y} + m.height;
}

// Whether any corner of the saved rectangle lies on one of the monitors.
bool on_some_monitor(const SavedWindowState& s, const std::vector<MonitorRect>& monitors) {
  const std::int64_t left = s.x;
  const std::int64_t top = s.y;
  const std::int64_t right = left + s.width;
  const std::int64_t bottom = top + s.height;
  for (const auto& m : monitors) {
    if (corner_on(m, left, top) || corner_on(m, right, top) || corner_on(m, left, bottom) ||
        corner_on(m, right, bottom)) {
      return true;
    }
  }
  return false;
}

bool or_false(const Result<bool>& answer) {
  return answer.ok() && answer.value();
}

// Marks a restore as running for its whole scope.
class RestoringFlag {
 public:
  explicit RestoringFlag(std::atomic<bool>& flag) : flag_(flag) { flag_.store(true); }
  ~RestoringFlag() { flag_.store(false); }

 private:
  std::atomic<bool>& flag_;
};

}  // namespace

WindowStateStore::WindowStateStore(Result<std::filesystem::path> directory,
                                   std::shared_ptr<WindowLookup> windows, StateFlags configured,
                                   std::string file_name)
    : directory_(std::move(directory)),
      windows_(std::move(windows)),
      configured_(configured),
      file_name_(std::move(file_name)),
      records_(read_state_file(directory_, file_name_)) {}

std::unique_ptr<WindowStateStore> WindowStateStore::for_app(std::string_view identifier,
                                                            std::shared_ptr<WindowLookup> windows) {
  auto directory =
      platform::app_state_directory(identifier, platform::process_directory_environment());
  Result<std::filesystem::path> path =
      directory ? Result<std::filesystem::path>(std::filesystem::path(*directory))
                : Result<std::filesystem::path>(Error{directory.error()});
  return std::make_unique<WindowStateStore>(std::move(path), std::move(windows));
}

std::optional<std::filesystem::path> WindowStateStore::file_path() const {
  if (!directory_) return std::nullopt;
  return *directory_ / file_name_;
}

std::optional<SavedWindowState> WindowStateStore::record(std::string_view label) const {
  std::lock_guard lock(records_mutex_);
  auto it = records_.find(label);
  if (it == records_.end()) return std::nullopt;
  return it->second;
}

void WindowStateStore::on_window_created(Window& window) {
  (void)restore_state(window, configured_);
  std::lock_guard lock(records_mutex_);
  records_.try_emplace(window.label());
}

Status WindowStateStore::restore_state(Window& window, StateFlags flags) {
  std::lock_guard restore_lock(restore_mutex_);
  RestoringFlag restoring(restoring_);
  return restore_locked(window, flags);
}

// The record lock is held only to read and to store the record, never while the window is
// operated: a restore asked from a command thread waits on the UI thread for each operation,
// and the UI thread may need the record lock meanwhile (a close request).
Status WindowStateStore::restore_locked(Window& window, StateFlags flags) {
  const std::string label = window.label();
  std::optional<SavedWindowState> saved;
  {
    std::lock_guard lock(records_mutex_);
    auto it = records_.find(label);
    if (it != records_.end() && !it->second.is_default()) saved = it->second;
  }
  if (saved) {
    const SavedWindowState s = *saved;
    if (flags.has(StateFlags::kDecorations)) {
      auto done = window.set_decorations(s.decorated ? Decorations::Shown : Decorations::Hidden);
      if (!done) return done;
    }
    if (flags.has(StateFlags::kPosition)) {
      auto monitors = window.available_monitors();
      PARVELL_RETURN_IF_ERROR(monitors);
      // A rectangle on no connected monitor is left to the window system to place. A maximized
      // window goes back where it was before maximizing, so that unmaximizing puts it there.
      if (on_some_monitor(s, *monitors)) {
        Position target = s.maximized ? Position{s.prev_x, s.prev_y} : Position{s.x, s.y};
        auto done = window.set_outer_position(target);
        if (!done) return done;
      }
    }
    if (flags.has(StateFlags::kSize)) {
      auto done = window.set_inner_size(Size{s.width, s.height});
      if (!done) return done;
    }
    if (flags.has(StateFlags::kMaximized) && s.maximized) {
      auto done = window.maximize();
      if (!done) return done;
      // Restored maximized, the window is already where it maximized to; the moves that
      // settle it must not take prev_x and prev_y, the place it goes back to.
      std::lock_guard lock(records_mutex_);
      moved_while_maximized_.insert(label);
    }
    if (flags.has(StateFlags::kFullscreen)) {
      auto done = window.set_fullscreen(s.fullscreen ? Fullscreen::On : Fullscreen::Off);
      if (!done) return done;
    }
    if (flags.has(StateFlags::kVisible) && s.visible) {
      if (auto done = window.show(); !done) return done;
      if (auto done = window.set_focus(); !done) return done;
    }
    return {};
  }

  // No saved state: take the record from the live window.
  SavedWindowState s;
  if (flags.has(StateFlags::kSize)) {
    auto size = window.inner_size();
    PARVELL_RETURN_IF_ERROR(size);
    s.width = size->width;
    s.height = size->height;
  }
  if (flags.has(StateFlags::kPosition)) {
    auto position = window.outer_position();
    PARVELL_RETURN_IF_ERROR(position);
    s.x = position->x;
    s.y = position->y;
  }
  if (flags.has(StateFlags::kMaximized)) {
    auto maximized = window.is_maximized();
    PARVELL_RETURN_IF_ERROR(maximized);
    s.maximized = *maximized;
  }
  if (flags.has(StateFlags::kVisible)) {
    auto visible = window.is_visible();
    PARVELL_RETURN_IF_ERROR(visible);
    s.visible = *visible;
  }
  if (flags.has(StateFlags::kDecorations)) {
    auto decorated = window.is_decorated();
    PARVELL_RETURN_IF_ERROR(decorated);
    s.decorated = *decorated;
  }
  if (flags.has(StateFlags::kFullscreen)) {
    auto fullscreen = window.is_fullscreen();
    PARVELL_RETURN_IF_ERROR(fullscreen);
    s.fullscreen = *fullscreen;
  }
  {
    std::lock_guard lock(records_mutex_);
    records_[label] = s;
  }
  if (flags.has(StateFlags::kVisible)) {
    if (auto done = window.show(); !done) return done;
    if (auto done = window.set_focus(); !done) return done;
  }
  return {};
}

Status WindowStateStore::read_live_state(Window& window, StateFlags flags, LiveState& out) {
  bool maximized_now = false;
  bool minimized_now = false;
  if (flags.has_any(StateFlags::kSize | StateFlags::kPosition | StateFlags::kMaximized)) {
    auto answer = window.is_maximized();
    PARVELL_RETURN_IF_ERROR(answer);
    maximized_now = *answer;
  }
  if (flags.has_any(StateFlags::kSize | StateFlags::kPosition)) {
    auto answer = window.is_minimized();
    PARVELL_RETURN_IF_ERROR(answer);
    minimized_now = *answer;
  }
  if (flags.has(StateFlags::kMaximized)) out.maximized = maximized_now;
  if (flags.has(StateFlags::kFullscreen)) {
    auto answer = window.is_fullscreen();
    PARVELL_RETURN_IF_ERROR(answer);
    out.fullscreen = *answer;
  }
  if (flags.has(StateFlags::kDecorations)) {
    auto answer = window.is_decorated();
    PARVELL_RETURN_IF_ERROR(answer);
    out.decorated = *answer;
  }
  if (flags.has(StateFlags::kVisible)) {
    auto answer = window.is_visible();
    PARVELL_RETURN_IF_ERROR(answer);
    out.visible = *answer;
  }
  // A maximized or minimized window's geometry is not the one to come back to.
  const bool normal = !maximized_now && !minimized_now;
  if (flags.has(StateFlags::kSize) && normal) {
    auto size = window.inner_size();
    PARVELL_RETURN_IF_ERROR(size);
    if (size->width > 0 && size->height > 0) out.size = *size;
  }
  if (flags.has(StateFlags::kPosition) && normal) {
    auto position = window.outer_position();
    PARVELL_RETURN_IF_ERROR(position);
    out.position = *position;
  }
  return {};
}

void WindowStateStore::apply_live_state(SavedWindowState& record, const LiveState& live) {
  if (live.maximized) record.maximized = *live.maximized;
  if (live.fullscreen) record.fullscreen = *live.fullscreen;
  if (live.decorated) record.decorated = *live.decorated;
  if (live.visible) record.visible = *live.visible;
  if (live.size) {
    record.width = live.size->width;
    record.height = live.size->height;
  }
  if (live.position) {
    record.x = live.position->x;
    record.y = live.position->y;
  }
}

void WindowStateStore::update_from_window(Window& window, StateFlags flags, Status* status) {
  LiveState live;
  Status read = read_live_state(window, flags, live);
  {
    std::lock_guard lock(records_mutex_);
    apply_live_state(records_[window.label()], live);
  }
  if (status) *status = std::move(read);
}

void WindowStateStore::on_resized(Window& window, Size size) {
  if (!configured_.has(StateFlags::kSize) || restoring_.load()) return;
  // A framed, resizable window keeps its size from before maximizing; a window without a frame
  // or not resizable takes every size it is given except the minimized one.
  const bool minimized = or_false(window.is_minimized());
  const bool framed = or_false(window.is_decorated()) && or_false(window.is_resizable());
  if (minimized || (framed && or_false(window.is_maximized()))) return;
  std::lock_guard lock(records_mutex_);
  auto& record = records_[window.label()];
  record.width = size.width;
  record.height = size.height;
}

void WindowStateStore::on_moved(Window& window, Position position) {
  if (!configured_.has(StateFlags::kPosition) || restoring_.load()) return;
  if (or_false(window.is_minimized())) return;
  const bool maximized = or_false(window.is_maximized());
  std::lock_guard lock(records_mutex_);
  const std::string label = window.label();
  auto& record = records_[label];
  // A maximized window is not moved by its user: a second move while it stays maximized is the
  // window manager settling the maximize, and prev_x and prev_y keep the place from before it.
  const bool settling = maximized && moved_while_maximized_.contains(label);
  if (!settling) {
    record.prev_x = record.x;
    record.prev_y = record.y;
  }
  record.x = position.x;
  record.y = position.y;
  if (maximized) {
    moved_while_maximized_.insert(label);
  } else {
    moved_while_maximized_.erase(label);
  }
}

void WindowStateStore::on_close_requested(Window& window) {
  update_from_window(window, configured_, nullptr);
}

Status WindowStateStore::save_window_state(StateFlags flags) {
  PARVELL_RETURN_IF_ERROR(directory_);

  // The windows are asked first, without the record lock: a window reached from a command thread
  // answers through the UI thread, which may itself be waiting for the lock in an event handler.
  std::vector<std::string> labels;
  {
    std::lock_guard lock(records_mutex_);
    for (const auto& entry : records_) labels.push_back(entry.first);
  }
  std::vector<std::pair<std::string, LiveState>> live_states;
  Status failed;
  for (const auto& label : labels) {
    auto window = windows_->find(label);
    if (!window) continue;  // its record is kept as it is
    LiveState live;
    failed = read_live_state(*window, flags, live);
    live_states.emplace_back(label, live);
    if (!failed) break;
  }

  std::lock_guard lock(records_mutex_);
  for (const auto& [label, live] : live_states) apply_live_state(records_[label], live);
  if (!failed) return failed;

  std::error_code ec;
  std::filesystem::create_directories(*directory_, ec);
  if (ec) {
    return make_error("cannot create directory " + directory_->string() + ": " + ec.message());
  }
  return replace_file_atomically(*directory_ / file_name_, serialize_state(records_));
}

void WindowStateStore::save_on_exit() {
  (void)save_window_state(configured_);
}

}  // namespace parvell::window_state
