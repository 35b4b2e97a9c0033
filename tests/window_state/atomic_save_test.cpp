// A save killed at any moment must leave either the old file or the new one, never a part.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <random>

#include "fake_window.h"
#include "window_state/atomic_file.h"
#include "window_state/facility.h"

namespace parvell::window_state {
namespace {

using test::FakeLookup;
using test::read_file;
using test::TempDir;

TEST(AtomicSave, ASaveKilledPartWayNeverLeavesAnUnreadableFile) {
  TempDir temp;
  const auto dir = temp.path() / "state";
  const auto file = dir / ".window-state.json";

  // Many windows make the file large (about 60 kB), so a save takes several writes' worth of
  // time and a kill is likely to land inside one.
  auto lookup = std::make_shared<FakeLookup>();
  std::vector<std::string> labels;
  for (int i = 0; i < 240; ++i) labels.push_back("window-" + std::to_string(i));
  {
    WindowStateFacility facility(dir, lookup);
    for (const auto& label : labels) facility.on_window_created(*lookup->add(label));
    ASSERT_TRUE(facility.save_window_state(kAllFlags));
  }

  std::mt19937 random(12345);
  int kills = 0;
  for (int round = 0; round < 40; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Saves as fast as it can, each time with new geometry, until it is killed.
      WindowStateFacility facility(dir, lookup);
      for (std::int32_t n = 0;; ++n) {
        for (auto& [label, window] : lookup->windows) window->position = {n, -n};
        (void)facility.save_window_state(kAllFlags);
      }
    }
    ::usleep(std::uniform_int_distribution<useconds_t>(1000, 30000)(random));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    ++kills;

    auto parsed = parse_state(read_file(file));
    ASSERT_TRUE(parsed) << "round " << round << ": unreadable file of "
                        << std::filesystem::file_size(file) << " bytes";
    ASSERT_EQ(parsed->size(), labels.size());
    // Every record comes from the same save.
    const std::int32_t x = parsed->begin()->second.x;
    for (const auto& [label, record] : *parsed) ASSERT_EQ(record.x, x) << label;
  }
  EXPECT_EQ(kills, 40);

  // Whatever the last killed writer left beside the file is cleared by the next start.
  WindowStateFacility next_start(dir, lookup);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_EQ(next_start.record("window-0")->width, 1280u);
}

TEST(AtomicSave, OnlyTheLeftoversOfWritersThatAreGoneAreRemoved) {
  TempDir temp;
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);

  const auto target = temp.path() / ".window-state.json";
  const auto dead = temp.path() / (".window-state.json." + std::to_string(gone) + ".3.77.tmp");
  const auto alive =
      temp.path() / (".window-state.json." + std::to_string(::getppid()) + ".0.1.tmp");
  const auto unrelated = temp.path() / "notes.txt";
  for (const auto& path : {dead, alive, unrelated}) test::write_file(path, "x");
  remove_stale_temporaries(target);
  EXPECT_FALSE(std::filesystem::exists(dead));
  EXPECT_TRUE(std::filesystem::exists(alive));
  EXPECT_TRUE(std::filesystem::exists(unrelated));
}

TEST(AtomicSave, AFailedReplaceLeavesTheTargetAndNoTemporaryFile) {
  TempDir temp;
  // The target's name is taken by a non-empty directory, so the rename fails.
  std::filesystem::create_directories(temp.path() / "target" / "inside");
  auto replaced = replace_file_atomically(temp.path() / "target", "new contents");
  ASSERT_FALSE(replaced);
  EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "target" / "inside"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace parvell::window_state
