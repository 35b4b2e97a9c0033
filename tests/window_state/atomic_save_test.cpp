// A save killed at any moment must leave either the old file or the new one, never a part.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <random>

#include "fake_window.h"
#include "window_state/atomic_file.h"
#include "window_state/store.h"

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
    WindowStateStore store(dir, lookup);
    for (const auto& label : labels) store.on_window_created(*lookup->add(label));
    ASSERT_TRUE(store.save_window_state(kAllFlags));
  }

  std::mt19937 random(12345);
  int kills = 0;
  for (int round = 0; round < 40; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Saves as fast as it can, each time with new geometry, until it is killed.
      WindowStateStore store(dir, lookup);
      for (std::int32_t n = 0;; ++n) {
        for (auto& [label, window] : lookup->windows) window->position = {n, -n};
        (void)store.save_window_state(kAllFlags);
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
  WindowStateStore next_start(dir, lookup);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_EQ(next_start.record("window-0")->width, 1280u);
}

// A save whose writes the system stops part-way (a limit on the size of the files this process
// may write, as a full disk or a quota would stop them) fails, and leaves the earlier file byte
// for byte and nothing beside it. Each save runs in a child process that carries the limit.
TEST(AtomicSave, ASaveWhoseWriteFailsPartWayLeavesTheEarlierFile) {
  TempDir temp;
  const auto dir = temp.path() / "state";
  const auto file = dir / ".window-state.json";
  auto lookup = std::make_shared<FakeLookup>();
  for (int i = 0; i < 240; ++i) lookup->add("window-" + std::to_string(i));
  {
    WindowStateStore store(dir, lookup);
    for (const auto& [label, window] : lookup->windows) store.on_window_created(*window);
    ASSERT_TRUE(store.save_window_state(kAllFlags));
  }
  const std::string earlier = read_file(file);
  ASSERT_GT(earlier.size(), 50000u);

  // The save in a child whose files may grow to `limit` bytes; answers whether it reported
  // success.
  auto save_with_limit = [&](rlim_t limit, std::int32_t x) {
    pid_t child = ::fork();
    if (child == 0) {
      ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead of ending the process
      const rlimit size{limit, limit};
      if (::setrlimit(RLIMIT_FSIZE, &size) != 0) ::_exit(3);
      WindowStateStore store(dir, lookup);
      for (auto& [label, window] : lookup->windows) window->position = {x, -x};
      ::_exit(store.save_window_state(kAllFlags) ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    return WEXITSTATUS(status);
  };
  // The new places have more digits than the earlier ones: the new file is the longer one, and
  // each limit below cuts it off.
  const rlim_t size = earlier.size();
  for (rlim_t limit : {rlim_t{0}, rlim_t{1}, rlim_t{4096}, size / 2, size - 1, size}) {
    EXPECT_EQ(save_with_limit(limit, 12345), 1)
        << "a save cut off at " << limit << " bytes succeeded";
    EXPECT_TRUE(read_file(file) == earlier) << "cut off at " << limit << " bytes";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                            std::filesystem::directory_iterator()),
              1)
        << "cut off at " << limit << " bytes";
  }
  // With room for the whole file the same save goes through.
  EXPECT_EQ(save_with_limit(2 * size, 12345), 0);
  auto parsed = parse_state(read_file(file));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->begin()->second.x, 12345);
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

// A symbolic link at the file's path is written through: the link stays, the file it points at
// gets the new contents and keeps its permission bits. A file with other hard links is
// rewritten in place, so every link sees the new contents.
TEST(AtomicSave, WritesThroughLinksAndKeepsTheMode) {
  TempDir temp;
  const auto elsewhere = temp.path() / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  const auto real = elsewhere / "state.json";
  test::write_file(real, "old");
  ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
  const auto link = temp.path() / ".window-state.json";
  std::filesystem::create_symlink("elsewhere/state.json", link);

  ASSERT_TRUE(replace_file_atomically(link, "new"));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_file(real), "new");
  struct stat info {};
  ASSERT_EQ(::stat(real.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  // A link to a link to a file not there yet: the file is made where the links end.
  const auto chain = temp.path() / "chain";
  std::filesystem::create_symlink(link, chain);
  std::filesystem::remove(real);
  ASSERT_TRUE(replace_file_atomically(chain, "fresh"));
  EXPECT_EQ(read_file(real), "fresh");

  // Hard links.
  const auto plain = temp.path() / "plain";
  const auto other = temp.path() / "other-name";
  test::write_file(plain, "one two three");
  ASSERT_EQ(::chmod(plain.c_str(), 0640), 0);
  std::filesystem::create_hard_link(plain, other);
  ASSERT_TRUE(replace_file_atomically(plain, "four"));
  EXPECT_EQ(read_file(plain), "four");
  EXPECT_EQ(read_file(other), "four");
  ASSERT_EQ(::stat(plain.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  // A link that ends at a FIFO is refused and the FIFO left alone.
  const auto fifo = temp.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto to_fifo = temp.path() / "to-fifo";
  std::filesystem::create_symlink(fifo, to_fifo);
  EXPECT_FALSE(replace_file_atomically(to_fifo, "x"));
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

// Reading never blocks on a FIFO, never reads a device, and gives up on a file past the bound.
TEST(StateFileRead, OnlyRegularFilesWithinTheBound) {
  TempDir temp;
  const auto file = temp.path() / "state";
  test::write_file(file, "{}");
  EXPECT_EQ(read_regular_file(file), "{}");
  test::write_file(file, std::string(100, 'x'));
  EXPECT_EQ(read_regular_file(file, 100), std::string(100, 'x'));
  EXPECT_EQ(read_regular_file(file, 99), std::nullopt);
  EXPECT_EQ(read_regular_file(temp.path() / "missing"), std::nullopt);
  EXPECT_EQ(read_regular_file(temp.path()), std::nullopt);  // a directory
  const auto fifo = temp.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_regular_file(fifo), std::nullopt);  // returns at once: no writer is awaited
  EXPECT_EQ(read_regular_file("/dev/zero"), std::nullopt);
}

}  // namespace
}  // namespace parvell::window_state
