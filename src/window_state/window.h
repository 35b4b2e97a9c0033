// The live window as the window-state store sees it: a few queries and changes of one
// window, and a lookup of windows by label. The GTK layer adapts its windows to this; unit
// tests use a fake. Every call answers a value or the error text of the failed operation.
//
// Threads: restores and window events call these on the UI thread. Saves call the queries from
// the thread that saves (the UI thread or a page-command thread); an adapter reached from another
// thread carries the query over to the UI thread and waits for its answer. The store never
// holds its record lock while it waits on a window, so that wait cannot deadlock with a window
// event that needs the lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace parvell::window_state {

// Physical pixels throughout, in the desktop coordinates of the window system.
struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

struct Position {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Position&) const = default;
};

struct MonitorRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

enum class Fullscreen { Off, On };
enum class Decorations { Hidden, Shown };

class Window {
 public:
  virtual ~Window() = default;

  virtual std::string label() const = 0;

  virtual Result<bool> is_maximized() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_fullscreen() = 0;
  virtual Result<bool> is_decorated() = 0;
  virtual Result<bool> is_resizable() = 0;
  virtual Result<Size> inner_size() = 0;
  virtual Result<Position> outer_position() = 0;
  virtual Result<std::vector<MonitorRect>> available_monitors() = 0;

  virtual Status set_outer_position(Position position) = 0;
  virtual Status set_inner_size(Size size) = 0;
  virtual Status maximize() = 0;
  virtual Status set_fullscreen(Fullscreen mode) = 0;
  virtual Status set_decorations(Decorations decorations) = 0;
  virtual Status show() = 0;
  virtual Status set_focus() = 0;
};

// Finds the live window with a label, or null when none has it. Called from the thread that
// saves or restores.
class WindowLookup {
 public:
  virtual ~WindowLookup() = default;
  virtual std::shared_ptr<Window> find(std::string_view label) = 0;
};

}  // namespace parvell::window_state
