/*
 * Drives a WindowStateStore with fake windows and checks the calls a restore makes, the record the
 * store keeps in memory, and the JSON file a save writes. A test may put a state file in place
 * first; it then makes a store, sends it window events or saves, and compares. A close request
 * changes only the record, while the file waits for a save. A second store over the same directory
 * plays the next start of the program. The last test goes through the page commands, which check
 * their arguments before using the same store.
 */
#include "window_state/store.h"

#include <gtest/gtest.h>

#include "fake_window.h"
#include "window_state/commands.h"

namespace parvell::window_state {
namespace {

using test::FakeLookup;
using test::FakeWindow;
using test::read_file;
using test::TempDir;
using test::write_file;
using Changes = std::vector<std::string>;

// GoogleTest builds a new fixture for each test, so files, records and fake windows do not carry
// over between tests. Within a test, the stores from make_store share one directory and one
// lookup, which lets a second store read what the first one saved.
class WindowStateTest : public ::testing::Test {
 protected:
  std::filesystem::path dir() const { return temp_.path() / "state" / "net.parvell.desktop"; }
  std::filesystem::path file() const { return dir() / ".window-state.json"; }

  void write_state(const WindowStateMap& states) {
    std::filesystem::create_directories(dir());
    write_file(file(), serialize_state(states));
  }
  std::unique_ptr<WindowStateStore> make_store() {
    return std::make_unique<WindowStateStore>(dir(), lookup_);
  }
  // Reads the file back from disk, so it checks what was written and not what the store remembers.
  // An unreadable file is reported with its text and gives an empty map.
  WindowStateMap saved_file() {
    auto parsed = parse_state(read_file(file()));
    EXPECT_TRUE(parsed) << read_file(file());
    return parsed.value_or(WindowStateMap{});
  }

  TempDir temp_;
  // Saves reach windows through this lookup, so a test that saves a live window gets it from add.
  // Where only events or a direct restore matter, a FakeWindow on the stack is enough.
  std::shared_ptr<FakeLookup> lookup_ = std::make_shared<FakeLookup>();
};

// width, height, x, y, prev_x, prev_y, maximized, visible, decorated, fullscreen
SavedWindowState record(std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y,
                        std::int32_t px = 0, std::int32_t py = 0, bool maximized = false) {
  // The last three values are the defaults for visible, decorated and full screen. Comparing with
  // such a record therefore also checks that those three were left alone.
  return SavedWindowState{w, h, x, y, px, py, maximized, true, true, false};
}

TEST_F(WindowStateTest, RestoreAppliesPositionOnlyWhenACornerLiesOnAMonitor) {
  const std::vector<MonitorRect> two_monitors = {{0, 0, 1600, 1000}, {-1280, 0, 1280, 1024}};
  struct Case {
    const char* name;
    SavedWindowState saved;
    Changes expected;
  };
  // A maximized record is placed by prev_x and prev_y, the spot from before maximizing: 0,0 with
  // previous 100,60 gives position 100,60. A corner is the position plus the full size, with no
  // one subtracted: -1380 + 100 = -1280 is the left monitor's first column and counts, while -1381
  // + 100 = -1281 does not. When no corner fits, only the position is dropped; size and maximize
  // still apply.
  const Case cases[] = {
      {"on the first monitor",
       record(1200, 800, 100, 60, 5, 5),
       {"position 100,60", "size 1200x800"}},
      {"maximized goes to its place before maximizing",
       record(1200, 800, 0, 0, 100, 60, true),
       {"position 100,60", "size 1200x800", "maximize"}},
      {"on the monitor left of the origin",
       record(800, 600, -1000, 100),
       {"position -1000,100", "size 800x600"}},
      {"only the bottom-right corner on a monitor",
       record(400, 300, -300, -200),
       {"position -300,-200", "size 400x300"}},
      {"off every monitor", record(1200, 800, 3000, 60), {"size 1200x800"}},
      {"maximized and off every monitor",
       record(1200, 800, 3000, 3000, 3000, 3000, true),
       {"size 1200x800", "maximize"}},
      // The right and bottom edges of a monitor are outside it.
      {"touching the right edge only", record(100, 100, 1600, 0), {"size 100x100"}},
      {"corner on the far edge of the left monitor",
       record(100, 100, -1381, 1024),
       {"size 100x100"}},
      {"top-right corner just inside",
       record(100, 100, -1380, 500),
       {"position -1380,500", "size 100x100"}},
  };
  for (const auto& c : cases) {
    write_state({{"main", c.saved}});
    auto store = make_store();
    FakeWindow window;
    window.monitors = two_monitors;
    ASSERT_TRUE(store->restore_state(window, kConfiguredFlags)) << c.name;
    EXPECT_EQ(window.changes, c.expected) << c.name;
  }
}

TEST_F(WindowStateTest, RestoreWithAllFlagsFollowsTheOrderOfSteps) {
  SavedWindowState saved{1000, 700, 50, 40, 0, 0, true, true, false, true};
  write_state({{"main", saved}});
  auto store = make_store();
  FakeWindow window;
  ASSERT_TRUE(store->restore_state(window, kAllFlags));
  // Position 0,0 comes from prev_x and prev_y because the record is maximized; its x and y of
  // 50,40 are not used. Show and focus come last, so the window appears with its geometry already
  // in place.
  EXPECT_EQ(window.changes, (Changes{"decorations hidden", "position 0,0", "size 1000x700",
                                     "maximize", "fullscreen on", "show", "focus"}));

  // With the configured flags, visibility, decorations and full screen are left alone.
  FakeWindow again;
  ASSERT_TRUE(store->restore_state(again, kConfiguredFlags));
  EXPECT_EQ(again.changes, (Changes{"position 0,0", "size 1000x700", "maximize"}));
}

TEST_F(WindowStateTest, TheFirstFailingOperationEndsTheRestore) {
  write_state({{"main", record(1200, 800, 100, 60, 0, 0, true)}});
  auto store = make_store();
  // The two names stop the restore at different steps: the monitors are needed to check the
  // position, and the size is set after that. The record is maximized, so a restore that carried
  // on past the error would set window.maximized.
  for (const char* failing : {"available_monitors", "set_inner_size"}) {
    FakeWindow window;
    window.fail = failing;
    auto restored = store->restore_state(window, kConfiguredFlags);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error(), std::string(failing) + " failed");
    // Nothing after the failure was tried; in particular the window was not maximized.
    EXPECT_FALSE(window.maximized) << failing;
  }
}

TEST_F(WindowStateTest, WithoutSavedStateTheRecordIsTakenFromTheLiveWindow) {
  // No file at all, and a file holding only a default record, count the same.
  for (bool default_record_in_file : {false, true}) {
    if (default_record_in_file) write_state({{"main", SavedWindowState{}}});
    auto store = make_store();
    FakeWindow window;
    window.size = {1280, 820};
    window.position = {160, 90};
    window.visible = false;
    window.decorated = false;
    store->on_window_created(window);
    EXPECT_TRUE(window.changes.empty());
    // Only the configured flags are read: visibility and decorations keep their defaults.
    EXPECT_EQ(store->record("main"), record(1280, 820, 160, 90));
  }

  auto store = make_store();
  FakeWindow window("second");
  window.visible = false;
  window.fullscreen = true;
  // The file now holds a default record for main, but this label has none. The restore fills the
  // record from the window, with visible false and full screen on, and still shows and focuses the
  // window.
  ASSERT_TRUE(store->restore_state(window, kAllFlags));
  EXPECT_EQ(window.changes, (Changes{"show", "focus"}));
  EXPECT_EQ(store->record("second"),
            (SavedWindowState{1280, 820, 160, 90, 0, 0, false, false, true, true}));
}

TEST_F(WindowStateTest, AFailedRestoreAtCreationStillLeavesARecord) {
  auto store = make_store();
  FakeWindow window;
  window.fail = "outer_position";
  // The position query fails while the live window is read, yet a default record is stored, so the
  // lookup below finds a value and not an empty optional.
  store->on_window_created(window);
  EXPECT_EQ(store->record("main"), SavedWindowState{});
}

TEST_F(WindowStateTest, EventsCausedByARestoreDoNotChangeTheRecord) {
  const auto saved = record(1200, 800, 100, 60, 40, 30);
  write_state({{"main", saved}});
  auto store = make_store();
  FakeWindow window;
  // The window system reports the restore's own moves and resizes while it runs, with
  // geometry of its choosing.
  window.on_change = [&](const std::string& change) {
    // These calls enter the store again from inside its own restore, on the same thread, so a
    // store that held a non-recursive lock while changing the window would hang here. An event
    // that slipped through would show as 7,7 or 9,9 in the record.
    if (change.starts_with("position")) store->on_moved(window, {7, 7});
    if (change.starts_with("size")) store->on_resized(window, {9, 9});
  };
  store->on_window_created(window);
  EXPECT_EQ(window.changes, (Changes{"position 100,60", "size 1200x800"}));
  EXPECT_EQ(store->record("main"), saved);

  // Once the restore is over, events are tracked again.
  store->on_moved(window, {300, 200});
  EXPECT_EQ(store->record("main"), record(1200, 800, 300, 200, 100, 60));
}

TEST_F(WindowStateTest, TracksMovesAndResizesByTheWindowsState) {
  struct Case {
    const char* name;
    bool maximized, minimized, decorated, resizable;
    bool size_taken, position_taken;
  };
  // A minimized window changes nothing. A maximized one keeps its stored size only if it both has
  // a frame and can be resized; without either, the reported size is taken. Wherever the position
  // is taken, the old 100,60 becomes the previous place.
  const Case cases[] = {
      {"normal", false, false, true, true, true, true},
      {"maximized with frame", true, false, true, true, false, true},
      {"maximized without frame", true, false, false, true, true, true},
      {"maximized and not resizable", true, false, true, false, true, true},
      {"minimized", false, true, true, true, false, false},
      {"minimized without frame", false, true, false, false, false, false},
  };
  for (const auto& c : cases) {
    write_state({{"main", record(1200, 800, 100, 60, 40, 30)}});
    auto store = make_store();
    FakeWindow window;
    window.maximized = c.maximized;
    window.minimized = c.minimized;
    window.decorated = c.decorated;
    window.resizable = c.resizable;
    store->on_resized(window, {1600, 0});  // a zero height is stored as it comes
    store->on_moved(window, {0, 0});
    auto r = *store->record("main");
    EXPECT_EQ(Size(r.width, r.height), c.size_taken ? Size(1600, 0) : Size(1200, 800)) << c.name;
    EXPECT_EQ(Position(r.x, r.y), c.position_taken ? Position(0, 0) : Position(100, 60)) << c.name;
    EXPECT_EQ(Position(r.prev_x, r.prev_y), c.position_taken ? Position(100, 60) : Position(40, 30))
        << c.name;
  }

  // A query that fails counts as false: the window is taken as not minimized.
  auto store = make_store();
  FakeWindow window;
  window.minimized = true;
  window.fail = "is_minimized";
  store->on_moved(window, {5, 6});
  EXPECT_EQ(store->record("main")->x, 5);
}

TEST_F(WindowStateTest, CloseRequestUpdatesOnlySizePositionAndMaximized) {
  auto store = make_store();
  FakeWindow window;
  store->on_window_created(window);
  window.size = {900, 600};
  window.position = {20, 30};
  window.fullscreen = true;
  window.decorated = false;
  window.visible = false;
  store->on_close_requested(window);
  // The close request reads the window directly and does not count as a move: the old place 160,90
  // is not pushed into prev_x and prev_y, which stay 0,0.
  EXPECT_EQ(store->record("main"), record(900, 600, 20, 30));
  EXPECT_FALSE(std::filesystem::exists(file()));  // only saves write the file
}

TEST_F(WindowStateTest, FirstStartThenCloseWritesTheLiveWindowWithEveryFlag) {
  auto store = make_store();
  auto window = lookup_->add("main");
  window->size = {1280, 820};
  window->position = {160, 90};
  store->on_window_created(*window);
  window->visible = true;  // shown by the delayed first show
  store->on_moved(*window, {200, 100});

  // The save reads the window itself, which is back at 160,90; prev_x and prev_y keep what
  // the last move left there.
  ASSERT_TRUE(store->save_window_state(kAllFlags));
  window->visible = false;  // the close hides the window after the save
  EXPECT_EQ(saved_file(), (WindowStateMap{{"main", SavedWindowState{1280, 820, 160, 90, 160, 90,
                                                                    false, true, true, false}}}));
}

TEST_F(WindowStateTest, AWindowClosedWhileMaximizedComesBackInItsPlaceThenMaximized) {
  {
    auto store = make_store();
    auto window = lookup_->add("main");
    window->size = {1200, 800};
    window->position = {100, 60};
    window->visible = true;
    store->on_window_created(*window);
    // The user maximizes: the window system moves and resizes the window.
    window->maximized = true;
    window->position = {0, 0};
    window->size = {1600, 1000};
    // The window's maximized flag must be set before the events are sent, since the store asks the
    // window for its state when an event arrives.
    store->on_moved(*window, {0, 0});
    store->on_resized(*window, {1600, 1000});
    ASSERT_TRUE(store->save_window_state(kAllFlags));         // close request
    ASSERT_TRUE(store->save_window_state(kConfiguredFlags));  // end of the event loop
  }
  // The size stays 1200x800 because the resize of a framed, maximized window is ignored, and the
  // saves keep it too. The move to 0,0 pushed 100,60 into prev_x and prev_y, and neither save may
  // push 0,0 over it.
  EXPECT_EQ(saved_file().at("main"), record(1200, 800, 0, 0, 100, 60, true));

  auto store = make_store();
  FakeWindow next_run;
  store->on_window_created(next_run);
  EXPECT_EQ(next_run.changes, (Changes{"position 100,60", "size 1200x800", "maximize"}));
}

TEST_F(WindowStateTest, AMaximizeReportedAsSeveralMovesKeepsThePlaceFromBeforeIt) {
  write_state({{"main", record(1200, 800, 100, 60, 40, 30)}});
  auto store = make_store();
  FakeWindow window;
  // A frame that changes its borders as it maximizes shows a position in between: the window
  // is at -1,-1 by the old borders before the new ones are known.
  window.maximized = true;
  // The first move while maximized pushes 100,60 into prev_x and prev_y; the next one may change
  // only x and y. If both pushed, -1,-1 would become the place to return to.
  store->on_moved(window, {-1, -1});
  store->on_moved(window, {0, 0});
  EXPECT_EQ(store->record("main"), record(1200, 800, 0, 0, 100, 60));

  // Unmaximized, the moves are the user's again.
  window.maximized = false;
  store->on_moved(window, {100, 60});
  store->on_moved(window, {300, 200});
  EXPECT_EQ(store->record("main"), record(1200, 800, 300, 200, 100, 60));

  // Restored maximized, the window's settling moves leave prev_x and prev_y alone too.
  write_state({{"main", record(1200, 800, 0, 0, 100, 60, true)}});
  auto next_run = make_store();
  FakeWindow restored;
  next_run->on_window_created(restored);
  ASSERT_TRUE(restored.maximized);
  // This record already holds the place from before maximizing, so not even the first move may
  // push. Otherwise 0,0 would replace 100,60 and the window would lose its normal place.
  next_run->on_moved(restored, {-1, -1});
  next_run->on_moved(restored, {0, 0});
  EXPECT_EQ(next_run->record("main"), record(1200, 800, 0, 0, 100, 60, true));
}

TEST_F(WindowStateTest, AMinimizedWindowKeepsItsSizeAndPosition) {
  auto store = make_store();
  auto window = lookup_->add("main");
  window->size = {1200, 800};
  window->position = {100, 60};
  store->on_window_created(*window);
  window->minimized = true;
  window->size = {0, 0};
  // Windows parks minimized windows at -32000,-32000. Saving that would bring the window back off
  // the monitors and with no size.
  window->position = {-32000, -32000};
  ASSERT_TRUE(store->save_window_state(kAllFlags));
  EXPECT_EQ(saved_file().at("main"),
            (SavedWindowState{1200, 800, 100, 60, 0, 0, false, false, true, false}));
}

TEST_F(WindowStateTest, SavesWithSevenLeaveVisibilityDecorationsAndFullScreen) {
  write_state({{"main", SavedWindowState{1, 1, 1, 1, 0, 0, false, true, true, false}},
               {"gone", record(300, 200, 10, 10)}});
  auto store = make_store();
  auto window = lookup_->add("main");
  window->size = {1000, 700};
  window->position = {50, 40};
  window->visible = false;
  window->decorated = false;
  window->fullscreen = true;

  // No creation event is sent: the record for main comes from the file, and the save refreshes it
  // from the window in the lookup. Going from 1,1 to 50,40 this way is not a move, so prev_x and
  // prev_y stay 0,0.
  ASSERT_TRUE(store->save_window_state(kConfiguredFlags));
  EXPECT_EQ(saved_file(), (WindowStateMap{{"gone", record(300, 200, 10, 10)},
                                          {"main", SavedWindowState{1000, 700, 50, 40, 0, 0, false,
                                                                    true, true, false}}}));
  ASSERT_TRUE(store->save_window_state(kAllFlags));
  EXPECT_EQ(saved_file().at("main"),
            (SavedWindowState{1000, 700, 50, 40, 0, 0, false, false, false, true}));
  // A label without a window keeps its record unchanged.
  EXPECT_EQ(saved_file().at("gone"), record(300, 200, 10, 10));
}

TEST_F(WindowStateTest, AFailedSaveLeavesTheFileAsItWas) {
  write_state({{"main", record(1200, 800, 100, 60)}});
  const std::string before = read_file(file());
  auto store = make_store();
  auto window = lookup_->add("main");
  window->size = {640, 480};
  window->fail = "outer_position";
  // The size goes into the record before the position query fails. That error ends the save before
  // the file is replaced.
  auto saved = store->save_window_state(kConfiguredFlags);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "outer_position failed");
  EXPECT_EQ(read_file(file()), before);
  // What was read before the failing query is kept in the record.
  EXPECT_EQ(store->record("main"), record(640, 480, 100, 60));

  // A directory that cannot be made (its parent is a file) fails the save too.
  write_file(temp_.path() / "blocker", "");
  WindowStateStore blocked(temp_.path() / "blocker" / "sub", lookup_);
  EXPECT_FALSE(blocked.save_window_state(kAllFlags));
  // And so does a state directory that could not be found.
  WindowStateStore homeless(make_error("no home directory"), lookup_);
  // A store can be made with an error in place of a directory; its save returns that error's text
  // unchanged.
  auto homeless_save = homeless.save_window_state(kAllFlags);
  ASSERT_FALSE(homeless_save);
  EXPECT_EQ(homeless_save.error(), "no home directory");
}

TEST_F(WindowStateTest, AnInvalidFileCountsAsEmptyAndSaveCreatesTheDirectory) {
  std::filesystem::create_directories(dir());
  write_file(file(), R"({"main": {"width": 1200}})");
  auto store = make_store();
  EXPECT_FALSE(store->record("main"));

  // The directory goes away after the store was made, so the save itself has to create it; doing
  // so at construction would not be enough.
  std::filesystem::remove_all(temp_.path() / "state");
  auto window = lookup_->add("main");
  store->on_window_created(*window);
  ASSERT_TRUE(store->save_window_state(kAllFlags));
  EXPECT_EQ(saved_file().count("main"), 1u);
  // No temporary file is left beside the state file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(WindowStateTest, PageCommands) {
  write_state({{"main", record(1200, 800, 100, 60)}});
  auto store = make_store();
  auto window = lookup_->add("main");
  window->size = {900, 600};
  window->visible = false;

  auto name = filename_command(*store);
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, ".window-state.json");

  struct Case {
    bridge::Json args;
    const char* error;
  };
  // Two checks run in turn. A value that is no u32 fails as an argument; a u32 with an unknown bit
  // fails with its number. 4294967295 is the largest u32, so it passes the first check and fails
  // the second.
  const Case save_errors[] = {
      {{{"flags", 64}}, "Invalid state flags bits: 64"},
      {{{"flags", 4294967295u}}, "Invalid state flags bits: 4294967295"},
      {{{"flags", -1}},
       "invalid args `flags` for command `save_window_state`: invalid value: integer `-1`, "
       "expected u32"},
      {{{"flags", "7"}},
       "invalid args `flags` for command `save_window_state`: invalid type: string \"7\", "
       "expected u32"},
  };
  for (const auto& c : save_errors) {
    auto reply = save_window_state_command(*store, c.args);
    ASSERT_FALSE(reply) << c.args.dump();
    EXPECT_EQ(reply.error(), c.error);
  }
  EXPECT_EQ(saved_file().at("main"), record(1200, 800, 100, 60));  // nothing was saved

  // Without flags the configured ones are used: visibility is not saved.
  auto saved = save_window_state_command(*store, bridge::Json::object());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(saved->is_null());
  // Position 160,90 is the fake window's default and replaces the 100,60 from the file.
  EXPECT_EQ(saved_file().at("main"), record(900, 600, 160, 90));
  ASSERT_TRUE(save_window_state_command(*store, {{"flags", 8}}));
  EXPECT_FALSE(saved_file().at("main").visible);

  const Case restore_errors[] = {
      {{{"label", "other"}}, "Couldn't find window with label: other"},
      {{{"label", "main"}, {"flags", 64}}, "Invalid state flags bits: 64"},
      {bridge::Json::object(),
       "invalid args `label` for command `restore_state`: command restore_state missing required "
       "key label"},
  };
  for (const auto& c : restore_errors) {
    auto reply = restore_state_command(*store, c.args);
    ASSERT_FALSE(reply) << c.args.dump();
    EXPECT_EQ(reply.error(), c.error);
  }
  EXPECT_TRUE(window->changes.empty());

  // Flag 1 is the size alone, so no position is set. The size is the 900x600 stored by the saves
  // above, not the 1200x800 first put in the file.
  auto restored = restore_state_command(*store, {{"label", "main"}, {"flags", 1}});
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(window->changes, (Changes{"size 900x600"}));
}

}  // namespace
}  // namespace parvell::window_state
