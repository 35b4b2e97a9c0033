// Descriptors of files: reading a whole file whatever its position, taking over a descriptor that
// was handed down, and the lock on a lock file.
#include "platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace parvell::platform {
namespace {

namespace fs = std::filesystem;

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = fs::temp_directory_path() /
                 ("parvell-file-test-" + std::to_string(own_process_id()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(directory_);
    fs::create_directories(directory_);
  }
  void TearDown() override { fs::remove_all(directory_); }

  fs::path directory_;
};

TEST_F(FileTest, ReadsTheWholeFileFromItsStartWhereverItsWriterLeftIt) {
  const fs::path path = directory_ / "description";
  OwnedFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(file);
  const std::string_view text = R"({"mode":"start"})";
  ASSERT_EQ(write_gathered(file.get(), std::span(&text, 1)).error, 0);
  // The descriptor's position is at the end of what was written, as a starter hands it down.
  EXPECT_EQ(read_whole(file.get(), 1024), std::string(text));
  EXPECT_EQ(read_whole(file.get(), text.size() - 1), std::nullopt);
  int error = 0;
  OwnedFd directory = open_read_only(directory_, error, true);
  EXPECT_EQ(read_whole(directory.get(), 1024), std::nullopt);
}

TEST_F(FileTest, TakesOverOnlyADescriptorThatIsOpenAndKeepsItFromChildren) {
  OwnedFd read_end, write_end;
  ASSERT_EQ(make_pipe(read_end, write_end), 0);
  // A number nothing is open at: nothing to own, so nothing opened there later is closed by it.
  OwnedFd probe(::dup(read_end.get()));
  ASSERT_TRUE(probe);
  const int free_number = probe.get();
  probe.reset();
  EXPECT_FALSE(adopt_inherited(free_number));
  EXPECT_FALSE(adopt_inherited(-1));

  // One open without close-on-exec, as a starter hands it down: owned, and no longer handed on.
  const int handed = ::dup(read_end.get());
  ASSERT_GE(handed, 0);
  OwnedFd adopted = adopt_inherited(handed);
  ASSERT_TRUE(adopted);
  EXPECT_EQ(adopted.get(), handed);
  const std::string check = "[ ! -e /proc/self/fd/" + std::to_string(handed) + " ]";
  auto child = start_process("/bin/sh", {"sh", "-c", check}, {});
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_EQ(wait_for_process(*child, true)->exit_status, 0);
}

TEST_F(FileTest, ALockFileIsHeldByOneOpeningAtATime) {
  const std::string path = (directory_ / "probation.lock").string();
  int error = 0;
  OwnedFd first = open_lock_file(path, error);
  OwnedFd second = open_lock_file(path, error);
  ASSERT_TRUE(first && second) << error_text(error);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(try_lock(first.get()), 0);
  EXPECT_EQ(try_lock(second.get()), EWOULDBLOCK);
  first.reset();
  EXPECT_EQ(try_lock(second.get()), 0);

  // Never through a symbolic link at its end.
  fs::create_symlink(path, directory_ / "link.lock");
  EXPECT_FALSE(open_lock_file((directory_ / "link.lock").string(), error));
}

}  // namespace
}  // namespace parvell::platform
