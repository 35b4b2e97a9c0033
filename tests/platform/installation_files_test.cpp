// What the installation and its root helper rely on of the files and sockets: a file named by
// someone else is looked at before it is opened, a line from the helper's channel is bounded, and
// files are opened with another user's rights while a FileIdentity lives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file.h"
#include "platform/local_socket.h"
#include "platform/process.h"

namespace parvell::platform {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    fs::path made;
    EXPECT_EQ(make_temporary_directory(fs::temp_directory_path(), "parvell-files-", made), 0);
    path_ = made;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_rest(int fd) {
  std::string text;
  char buffer[7];  // smaller than the text: the reads go on until the end
  for (;;) {
    std::size_t got = 0;
    EXPECT_EQ(read_some(fd, buffer, got), 0);
    if (got == 0) return text;
    text.append(buffer, got);
  }
}

TEST(InstallationFiles, AFileIsLookedAtBeforeItIsOpenedAndAFifoNeverWaits) {
  TempDir dir;
  write_file(dir.path() / "package", "the package's bytes");
  // A FIFO without a writer: opening it for reading would wait for one.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  fs::create_symlink("package", dir.path() / "link");

  struct Case {
    const char* name;
    FileKind kind;
    std::uint64_t size;
  } cases[] = {
      {"package", FileKind::Regular, 19},
      {"link", FileKind::Regular, 19},  // through the link
      {"fifo", FileKind::Other, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int error = -1;
    const OwnedFd handle = open_for_inspection(dir.path() / c.name, error);
    ASSERT_TRUE(handle) << error_text(error);
    FileStatus status;
    ASSERT_EQ(file_status(handle.get(), status), 0);
    EXPECT_EQ(status.kind, c.kind);
    EXPECT_EQ(status.size, c.size);
    if (c.kind != FileKind::Regular) continue;
    const OwnedFd fd = reopen_for_reading(handle.get(), error);
    ASSERT_TRUE(fd) << error_text(error);
    EXPECT_EQ(read_rest(fd.get()), "the package's bytes");
  }

  FileStatus link;
  ASSERT_EQ(file_status(dir.path() / "link", link, Links::DoNotFollow), 0);
  EXPECT_EQ(link.kind, FileKind::SymbolicLink);
  int error = 0;
  EXPECT_FALSE(open_for_inspection(dir.path() / "missing", error));
  EXPECT_EQ(error, ENOENT);
}

TEST(InstallationFiles, ALineFromTheChannelEndsAtItsNewlineItsBoundItsPeerOrItsTime) {
  struct Case {
    const char* name;
    std::string sent;
    bool peer_closes;
    std::string line;
  } cases[] = {
      {"a line", "restored\n", false, "restored"},
      {"what follows the newline is not the line's", "restored\nkeep\n", false, "restored"},
      {"the peer closed before a newline", "restor", true, "restor"},
      {"nothing before the peer closed", "", true, ""},
      {"nothing came in time", "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedFd ours, theirs;
    ASSERT_EQ(make_socket_pair(ours, theirs), 0);
    EXPECT_EQ(socket_type(ours.get()), SocketType::Stream);
    ASSERT_EQ(send_all(theirs.get(), c.sent), 0);
    if (c.peer_closes) theirs.reset();
    // Without a limit in time, only the newline, the bound or the peer's end stop the read.
    const auto limit = c.peer_closes ? std::nullopt : std::optional<std::chrono::milliseconds>(200);
    EXPECT_EQ(receive_line(ours.get(), 256, limit), c.line);
  }

  // More than the bound without a newline, from a peer that stays: the read stops there instead
  // of waiting for one.
  OwnedFd ours, theirs;
  ASSERT_EQ(make_socket_pair(ours, theirs), 0);
  ASSERT_EQ(send_all(theirs.get(), std::string(4000, 'x')), 0);
  const std::string cut = receive_line(ours.get(), 256, std::nullopt);
  EXPECT_GT(cut.size(), 256u);
  EXPECT_LT(cut.size(), 4000u);
  EXPECT_EQ(cut.find_first_not_of('x'), std::string::npos);

  OwnedFd read_end, write_end;
  ASSERT_EQ(make_pipe(read_end, write_end), 0);
  EXPECT_EQ(socket_type(read_end.get()), SocketType::NotASocket);
}

TEST(InstallationFiles, FilesAreOpenedWithTheUsersRightsWhileItsIdentityLives) {
  if (own_user() != 0) GTEST_SKIP() << "taking another user's identity needs root";
  constexpr unsigned kNobody = 65534;
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path roots = dir.path() / "roots";
  const fs::path theirs = dir.path() / "theirs";
  write_file(roots, "root's");
  write_file(theirs, "nobody's");
  fs::permissions(roots, fs::perms(0600));
  fs::permissions(theirs, fs::perms(0600));
  ASSERT_EQ(set_owner(theirs, kNobody, kNobody), 0);

  auto readable = [](const fs::path& path) {
    int error = 0;
    const OwnedFd fd = open_read_only(path, error);
    return fd ? 0 : error;
  };
  {
    const FileIdentity as_nobody(kNobody, kNobody);
    ASSERT_EQ(as_nobody.failure(), FileIdentity::Failure::None);
    EXPECT_EQ(readable(roots), EACCES);
    EXPECT_EQ(readable(theirs), 0);
  }
  EXPECT_EQ(readable(roots), 0);
}

}  // namespace
}  // namespace parvell::platform
