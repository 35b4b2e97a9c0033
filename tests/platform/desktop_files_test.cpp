/*
 * Checks how refresh_desktop_files brings a user's installed desktop entry, autostart entry,
 * metainfo and icons up to date from the bundle, and how desktop_exec_argument quotes a program
 * path. The fixture builds a bundle with new files and empty places for the user's data and config
 * under one temporary root. Each refresh test first writes an installed entry whose Exec line does
 * or does not name this bundle's program, then runs the refresh and reads the files back. That
 * Exec line decides whether anything is rewritten.
 */
#include "platform/desktop_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace parvell::platform {
namespace {

namespace fs = std::filesystem;

const std::string kId = "net.parvell.desktop";

// The temporary stream closes at the end of its statement, so the text is in the file before the
// caller goes on.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that can't be opened reads as an empty string, so a match with non-empty text also proves
// that the file exists.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Only name and exec vary, which lets a test tell which side each of the two lines came from after
// a refresh.
std::string entry(const std::string& name, const std::string& exec) {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\nIcon=" + kId +
         "\n";
}

class DesktopFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/parvell-desktop-files-XXXXXX";
    // mkdtemp fills in the X characters of tmpl in place, so root_ can be set only after it.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    bundle_ = root_ / "lib" / "Parvell";
    // Both directories lie under root_, which keeps the refresh away from the real home of whoever
    // runs the tests.
    dirs_ = {root_ / "share", root_ / "config"};
    // The new version's own files, as the update put them into the bundle.
    write(bundle_ / "share/applications" / (kId + ".desktop"), entry("Parvell 2", "/build/p"));
    write(bundle_ / "share/metainfo" / (kId + ".metainfo.xml"), "<release version=\"1.0.1\"/>");
    write(bundle_ / "share/icons/hicolor/32x32/apps" / (kId + ".png"), "new icon 32");
    write(bundle_ / "share/icons/hicolor/256x256/apps" / (kId + ".png"), "new icon 256");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path installed_entry() const { return dirs_.data_home / "applications" / (kId + ".desktop"); }
  fs::path installed_metainfo() const {
    return dirs_.data_home / "metainfo" / (kId + ".metainfo.xml");
  }
  fs::path installed_icon(const std::string& size) const {
    return dirs_.data_home / "icons/hicolor" / size / "apps" / (kId + ".png");
  }
  // The path an Exec line must name for the install to count as this bundle's.
  std::string program() const { return (bundle_ / "parvell-desktop").string(); }

  fs::path root_;
  fs::path bundle_;
  DesktopFileDirectories dirs_;
};

TEST(DesktopExecArgument, QuotesAsTheInstallerDoes) {
  struct Case {
    const char* program;
    const char* expected;
  };
  // Two escapings stack up. Inside quotes a quote, dollar, backtick or backslash gets a backslash,
  // then every backslash is doubled for the entry file: one backslash in the path becomes two,
  // then four. A percent sign is doubled because a single one starts a field code. A path with
  // none of these characters and no space stays unquoted.
  const Case cases[] = {
      {"/home/u/.local/lib/parvell/Parvell/parvell-desktop",
       "/home/u/.local/lib/parvell/Parvell/parvell-desktop"},
      {"/home/u/My Apps/p", "\"/home/u/My Apps/p\""},
      {"/a\"b/p", "\"/a\\\\\"b/p\""},
      {"/a$b`c/p", "\"/a\\\\$b\\\\`c/p\""},
      {"/a\\b/p", "\"/a\\\\\\\\b/p\""},
      {"/100%/p", "\"/100%%/p\""},
  };
  for (const Case& c : cases) EXPECT_EQ(desktop_exec_argument(c.program), c.expected) << c.program;
}

TEST_F(DesktopFilesTest, AnInstallOfThisBundleTakesTheNewFilesAndKeepsItsExecLine) {
  const std::string exec_line = "Exec=" + program() + " --hidden";
  write(installed_entry(), entry("Parvell", program() + " --hidden"));
  write(installed_metainfo(), "<release version=\"1.0.0\"/>");
  write(installed_icon("32x32"), "old icon 32");
  write(dirs_.config_home / "autostart" / (kId + ".desktop"), entry("Parvell", program()));

  auto rewritten = refresh_desktop_files(bundle_, kId, dirs_);
  ASSERT_TRUE(rewritten.ok()) << rewritten.error();
  // Entry, autostart entry, metainfo and two icons. The 256x256 icon was not installed before, so
  // a missing icon is added too.
  EXPECT_EQ(rewritten->size(), 5u);
  // The name comes from the bundle and the Exec line from the installed file, so "--hidden"
  // survives and the bundle's "/build/p" doesn't get in. The autostart entry likewise keeps its
  // own line, without the option.
  EXPECT_EQ(read(installed_entry()), entry("Parvell 2", program() + " --hidden"));
  EXPECT_EQ(read(dirs_.config_home / "autostart" / (kId + ".desktop")),
            entry("Parvell 2", program()));
  EXPECT_EQ(read(installed_metainfo()), "<release version=\"1.0.1\"/>");
  EXPECT_EQ(read(installed_icon("32x32")), "new icon 32");
  EXPECT_EQ(read(installed_icon("256x256")), "new icon 256");
  struct stat status {};
  ASSERT_EQ(::stat(installed_entry().c_str(), &status), 0);
  // The mask drops the file type bits and leaves the permissions: the owner may write, all others
  // only read.
  EXPECT_EQ(status.st_mode & 0777, 0644u);

  // Up to date now: the next start rewrites nothing.
  auto again = refresh_desktop_files(bundle_, kId, dirs_);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->empty());
}

TEST_F(DesktopFilesTest, FilesOfAnythingButAnInstallOfThisBundleAreLeftAlone) {
  struct Case {
    const char* what;
    std::string exec;
  };
  // The second case catches a plain prefix comparison, which would take "parvell-desktop-old" for
  // this program. The third has a bare name with no directory to tie it to the bundle.
  const Case cases[] = {
      {"another copy", "/opt/Parvell/parvell-desktop"},
      {"a longer path with this one as its start", program() + "-old"},
      {"the distribution's program", "parvell-desktop %U"},
  };
  for (const Case& c : cases) {
    write(installed_entry(), entry("Parvell", c.exec));
    // Metainfo that differs from the bundle's shows that a foreign entry holds back the other
    // files as well.
    write(installed_metainfo(), "old");
    auto rewritten = refresh_desktop_files(bundle_, kId, dirs_);
    ASSERT_TRUE(rewritten.ok()) << c.what;
    EXPECT_TRUE(rewritten->empty()) << c.what;
    EXPECT_EQ(read(installed_entry()), entry("Parvell", c.exec)) << c.what;
    EXPECT_EQ(read(installed_metainfo()), "old") << c.what;
  }
  // No installed entry at all: nothing is created.
  fs::remove(installed_entry());
  fs::remove(installed_metainfo());
  auto rewritten = refresh_desktop_files(bundle_, kId, dirs_);
  ASSERT_TRUE(rewritten.ok());
  EXPECT_TRUE(rewritten->empty());
  EXPECT_FALSE(fs::exists(installed_metainfo()));
}

TEST_F(DesktopFilesTest, ALinkInPlaceOfAFileIsReplacedNotFollowed) {
  write(installed_entry(), entry("Parvell", program()));
  const fs::path elsewhere = root_ / "elsewhere.xml";
  write(elsewhere, "someone else's file");
  // create_symlink doesn't make missing parent directories.
  fs::create_directories(installed_metainfo().parent_path());
  fs::create_symlink(elsewhere, installed_metainfo());
  auto rewritten = refresh_desktop_files(bundle_, kId, dirs_);
  ASSERT_TRUE(rewritten.ok()) << rewritten.error();
  // Writing through the link would have changed this file, which lies outside the installed
  // directories.
  EXPECT_EQ(read(elsewhere), "someone else's file");
  EXPECT_FALSE(fs::is_symlink(installed_metainfo()));
  EXPECT_EQ(read(installed_metainfo()), "<release version=\"1.0.1\"/>");
}

}  // namespace
}  // namespace parvell::platform
