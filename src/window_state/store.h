// The window-state store: one SavedWindowState per window label, restored into a window when
// it is created, kept current while the window moves and resizes, and written to the
// window-state file by saves.
//
// Threads: on_window_created, restore_state and the event handlers run on the UI thread.
// save_window_state runs on the UI thread or on a page-command thread. Two locks: the record
// lock guards the map and the writing of a save, the file write included; the restore lock is
// held through a whole restore, which takes it before the record lock. Neither the record lock
// nor the restore's hold of it spans a call into a window, so a window adapter that waits on the
// UI thread cannot deadlock with a UI-thread handler. Event handlers that arrive while a restore
// runs are ignored, so the window's own reactions to a restore never overwrite the record being
// restored.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "common/result.h"
#include "window_state/saved_state.h"
#include "window_state/window.h"

namespace parvell::window_state {

class WindowStateStore {
 public:
  // `directory` is the application's state directory, or the error met while finding it (saves
  // then fail with it). Reads the file once; a missing, unreadable or invalid file counts as
  // empty and nothing is reported.
  WindowStateStore(Result<std::filesystem::path> directory, std::shared_ptr<WindowLookup> windows,
                   StateFlags configured = kConfiguredFlags,
                   std::string file_name = std::string(kStateFileName));

  // The store of this program: $XDG_STATE_HOME/<identifier>/.window-state.json, flags 7.
  static std::unique_ptr<WindowStateStore> for_app(std::string_view identifier,
                                                   std::shared_ptr<WindowLookup> windows);

  // UI thread. Restores a new window with the configured flags (an error is ignored), then makes
  // sure the window has a record. The caller then forwards the window's events below.
  void on_window_created(Window& window);

  // UI thread. Applies the saved record to the window, or, when there is none, builds one from
  // the live window. The first failing window operation ends it with its error.
  Status restore_state(Window& window, StateFlags flags);

  // UI thread, from the window's events. A window query that fails counts as false.
  void on_resized(Window& window, Size size);
  void on_moved(Window& window, Position position);
  // Updates the record from the live window with the configured flags; an error is ignored.
  void on_close_requested(Window& window);

  // UI thread or a command thread. Updates every record whose window exists from the live
  // window with `flags`, then replaces the file with the whole map.
  Status save_window_state(StateFlags flags);

  // UI thread, when the event loop has ended: saves with the configured flags, result ignored.
  void save_on_exit();

  // Any thread.
  StateFlags configured_flags() const { return configured_; }
  const std::string& file_name() const { return file_name_; }
  std::optional<std::filesystem::path> file_path() const;
  std::optional<SavedWindowState> record(std::string_view label) const;
  WindowLookup& windows() { return *windows_; }

 private:
  // What the live window reported, field by field; a field stays empty when its flag is not
  // asked for or the window's state says not to take it.
  struct LiveState {
    std::optional<bool> maximized;
    std::optional<bool> fullscreen;
    std::optional<bool> decorated;
    std::optional<bool> visible;
    std::optional<Size> size;
    std::optional<Position> position;
  };
  // Queries the window without holding the record lock. Stops at the first failing query; what
  // was read before it is kept in `out`.
  static Status read_live_state(Window& window, StateFlags flags, LiveState& out);
  static void apply_live_state(SavedWindowState& record, const LiveState& live);
  void update_from_window(Window& window, StateFlags flags, Status* status);

  Status restore_locked(Window& window, StateFlags flags);

  const Result<std::filesystem::path> directory_;
  const std::shared_ptr<WindowLookup> windows_;
  const StateFlags configured_;
  const std::string file_name_;

  mutable std::mutex records_mutex_;
  WindowStateMap records_;
  // Labels of the windows whose last move came while they were maximized. The window manager
  // may report a maximize as several moves (a frame changing its borders shows a position in
  // between), and only the first of them leaves the place to go back to in prev_x and prev_y.
  std::set<std::string> moved_while_maximized_;

  std::mutex restore_mutex_;
  // Set while a restore runs. Event handlers run on the same thread as the restore and may be
  // called from inside it, so they test this flag rather than try the mutex.
  std::atomic<bool> restoring_{false};
};

}  // namespace parvell::window_state
