// A window that lives in memory: its state is plain fields, every change is recorded in order,
// one named operation can be made to fail, and changes can raise events the way a real window
// system would.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "window_state/window.h"

namespace parvell::window_state::test {

// Reads go through query() and modifications through change(), so the failure switch, the record
// and the event behave alike for each operation. The state fields are public: a test sets them
// directly before a run, which records nothing and raises no event, and reads them afterwards.
class FakeWindow final : public Window {
 public:
  explicit FakeWindow(std::string label = "main") : label_(std::move(label)) {}

  bool maximized = false;
  bool minimized = false;
  bool visible = false;
  bool fullscreen = false;
  bool decorated = true;
  bool resizable = true;
  Size size{1280, 820};
  Position position{160, 90};
  // The default window sits centred on this one monitor: (1600 - 1280) / 2 = 160 and (1000 - 820)
  // / 2 = 90.
  std::vector<MonitorRect> monitors{{0, 0, 1600, 1000}};

  std::vector<std::string> changes;  // e.g. "position 100,60", "size 1200x800", "maximize"
  // Compared with the method name, not with the text in `changes`: "set_focus" fails the focus
  // call, while "focus" matches nothing.
  std::string fail;                  // the name of an operation that answers an error
  // Called after each change with its text, as the window system would deliver events.
  std::function<void(const std::string&)> on_change;

  std::string label() const override { return label_; }
  Result<bool> is_maximized() override { return query("is_maximized", maximized); }
  Result<bool> is_minimized() override { return query("is_minimized", minimized); }
  Result<bool> is_visible() override { return query("is_visible", visible); }
  Result<bool> is_fullscreen() override { return query("is_fullscreen", fullscreen); }
  Result<bool> is_decorated() override { return query("is_decorated", decorated); }
  Result<bool> is_resizable() override { return query("is_resizable", resizable); }
  Result<Size> inner_size() override { return query("inner_size", size); }
  Result<Position> outer_position() override { return query("outer_position", position); }
  Result<std::vector<MonitorRect>> available_monitors() override {
    return query("available_monitors", monitors);
  }

  Status set_outer_position(Position p) override {
    return change("set_outer_position",
                  "position " + std::to_string(p.x) + "," + std::to_string(p.y),
                  [&] { position = p; });
  }
  Status set_inner_size(Size s) override {
    return change("set_inner_size",
                  "size " + std::to_string(s.width) + "x" + std::to_string(s.height),
                  [&] { size = s; });
  }
  Status maximize() override {
    return change("maximize", "maximize", [&] { maximized = true; });
  }
  // Both modes share one failure name, so `fail` cannot single out turning fullscreen on or off;
  // only the recorded text tells them apart.
  Status set_fullscreen(Fullscreen mode) override {
    return change("set_fullscreen", mode == Fullscreen::On ? "fullscreen on" : "fullscreen off",
                  [&] { fullscreen = mode == Fullscreen::On; });
  }
  Status set_decorations(Decorations d) override {
    return change("set_decorations",
                  d == Decorations::Shown ? "decorations shown" : "decorations hidden",
                  [&] { decorated = d == Decorations::Shown; });
  }
  Status show() override {
    return change("show", "show", [&] { visible = true; });
  }
  Status set_focus() override {
    // Focus has no field here, so the "focus" entry and its event are the only trace of the call.
    return change("set_focus", "focus", [] {});
  }

 private:
  template <class T>
  Result<T> query(const std::string& name, const T& value) {
    if (fail == name) return make_error(name + " failed");
    return value;
  }
  // A failing operation returns before anything happens: no field changes, no entry, no event.
  // Otherwise the order matters: the callback runs last, so it sees the new state and the finished
  // entry. It receives the local `text` rather than a reference into `changes`, which stays valid
  // if the callback makes further changes and the vector grows.
  template <class Apply>
  Status change(const std::string& name, std::string text, Apply apply) {
    if (fail == name) return make_error(name + " failed");
    apply();
    changes.push_back(text);
    if (on_change) on_change(text);
    return {};
  }

  std::string label_;
};

class FakeLookup final : public WindowLookup {
 public:
  // The transparent comparator lets find() look up a string_view without building a std::string.
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows;

  std::shared_ptr<FakeWindow> add(std::string label) {
    auto window = std::make_shared<FakeWindow>(label);
    // Adding a label again replaces the earlier window in the map; that one lives on only while
    // someone still holds its pointer.
    windows[label] = window;
    return window;
  }
  std::shared_ptr<Window> find(std::string_view label) override {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second;
  }
};

using parvell::test::read_file;
using parvell::test::TempDir;
using parvell::test::write_file;

}  // namespace parvell::window_state::test
