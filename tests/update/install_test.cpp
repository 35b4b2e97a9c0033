/*
 * Exercises unpacking, bundle detection and installing of updates on actual directories, with gzip
 * tar archives built in memory and signed by the minisign tool. Test archives are written down as
 * lists of Entry, turned into bytes by make_archive, and the trees that come out are compared as
 * the path maps of snapshot. The Install fixture sets up a 1.0.0 bundle, a work directory and a
 * home below one temporary directory; its tests steer install through the environment, whose hooks
 * can replace the directory exchange and pkexec. After a successful install the previous version
 * stays in a work directory until it is discarded or restored, so checks for leftovers come after
 * that decision.
 */
#include "update/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "update/bundle.h"
#include "update/fixtures.h"
#include "update/unpack.h"

namespace parvell::update {
namespace {

namespace fs = std::filesystem;

// One entry of a test archive.
struct Entry {
  enum class Kind { File, Dir, Symlink, Hardlink, Fifo };
  Kind kind;
  std::string path;
  std::string data;  // file contents, or the link target
  unsigned mode = 0644;
};

Entry file(std::string path, std::string data, unsigned mode = 0644) {
  return {Entry::Kind::File, std::move(path), std::move(data), mode};
}
Entry dir(std::string path) {
  return {Entry::Kind::Dir, std::move(path), {}, 0755};
}
Entry symlink(std::string path, std::string target) {
  return {Entry::Kind::Symlink, std::move(path), std::move(target), 0777};
}
Entry hardlink(std::string path, std::string target) {
  return {Entry::Kind::Hardlink, std::move(path), std::move(target), 0644};
}

// A gzip-compressed tar archive of `entries`, in that order.
std::vector<std::uint8_t> make_archive(const std::vector<Entry>& entries) {
  // The compressed archive must fit in this 1 MiB, because libarchive writes into the given memory
  // and does not grow it. The largest tree here has 150 icons of 20000 bytes, about 3,000,000
  // bytes, but runs of a single letter compress to very little.
  std::vector<std::uint8_t> out(1 << 20);
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case Entry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The tar header carries the size, so it has to be set before the header is written.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case Entry::Kind::Dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case Entry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case Entry::Kind::Hardlink:
        // A hard link is a regular entry that names another member instead of carrying contents.
        // The member it names has to come earlier in the archive for an ordinary front-to-back
        // unpack to find it.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.data.c_str());
        break;
      case Entry::Kind::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    archive_write_header(a, entry);
    // For links, `data` is the target and already went into the header; writing it again as
    // contents would be wrong.
    if (e.kind == Entry::Kind::File && !e.data.empty()) {
      archive_write_data(a, e.data.data(), e.data.size());
    }
    archive_entry_free(entry);
  }
  // Closing writes the end of the tar stream and the rest of the gzip stream, so `used` is final
  // only after this call and the resize must follow it.
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

const std::string kIdentifier = "net.parvell.test";

// A program for this machine that starts and ends with status 0: /bin/true, with the version
// after its end (which changes nothing of what it does).
std::string program(const std::string& version) {
  // Read once and kept for later calls. The appended version makes the programs of two releases
  // differ in their bytes, so a snapshot can tell which one is installed.
  static const std::string base = testing::read_file("/bin/true");
  return base + "\n" + version + "\n";
}

std::string marker(const std::string& version, const std::string& identifier = kIdentifier) {
  return "{\"identifier\":\"" + identifier + "\",\"version\":\"" + version + "\"}";
}

std::vector<Entry> release_tree(const std::string& top, const std::string& version) {
  // The two kinds of link name their targets differently: the symbolic link is relative to its own
  // directory, while the hard link gives the member's full archive path, top directory included.
  // icon.png stands before copy.png because the hard link needs it to exist.
  return {dir(top + "/"),
          file(top + "/parvell-desktop", program(version), 0755),
          file(top + "/bundle.json", marker(version)),
          dir(top + "/icons/"),
          file(top + "/icons/icon.png", "png " + version, 0640),
          symlink(top + "/current-icon", "icons/icon.png"),
          hardlink(top + "/icons/copy.png", top + "/icons/icon.png")};
}

// Every path below `root`, relative, with the kind and contents of each.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Modes and shared inodes are not part of the map; tests that care about them call stat
  // themselves.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const auto rel = e.path().lexically_relative(root).string();
    // Links are tested first because is_directory and reading both follow them: current-icon would
    // otherwise be recorded with the icon's contents instead of "-> icons/icon.png".
    if (e.is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      out[rel] = "dir";
    } else {
      out[rel] = testing::read_file(e.path());
    }
  }
  return out;
}

TEST(Unpack, KeepsTheTreeBelowTheTopDirectory) {
  testing::TempDir tmp;
  // The archive's top-level directory has another name than the bundle: it is not used.
  ASSERT_TRUE(unpack(make_archive(release_tree("Other", "1.0.1")), tmp.path()).ok());
  const std::map<std::string, std::string> expected = {{"parvell-desktop", program("1.0.1")},
                                                       {"bundle.json", marker("1.0.1")},
                                                       {"icons", "dir"},
                                                       {"icons/icon.png", "png 1.0.1"},
                                                       {"icons/copy.png", "png 1.0.1"},
                                                       {"current-icon", "-> icons/icon.png"}};
  EXPECT_EQ(snapshot(tmp.path()), expected);
  struct stat exe {
  }, icon{}, copy{};
  ASSERT_EQ(stat((tmp.path() / "parvell-desktop").c_str(), &exe), 0);
  ASSERT_EQ(stat((tmp.path() / "icons/icon.png").c_str(), &icon), 0);
  ASSERT_EQ(stat((tmp.path() / "icons/copy.png").c_str(), &copy), 0);
  EXPECT_EQ(exe.st_mode & 07777, 0755u);
  EXPECT_EQ(icon.st_mode & 07777, 0640u);
  // The same inode proves that a hard link was made; a copy of the file would give the same
  // snapshot.
  EXPECT_EQ(icon.st_ino, copy.st_ino);
}

TEST(Unpack, RefusesEntriesThatLeaveTheTree) {
  testing::TempDir tmp;
  const fs::path outside = tmp.path() / "outside";
  const std::string out = outside.string();
  struct Case {
    const char* name;
    std::vector<Entry> entries;
  };
  // For the chained links, s leads from a/b/c/d up four levels to the top of the tree. By its
  // text, x cancels s and a/b/c/d with its five "..", giving etc/shadow inside the tree; followed
  // through s, the same five steps start at the top and leave it. In the last case a/x reads as
  // "secret" inside the tree until a/s becomes a link to ".": then the two ".." start from a and
  // end one level above the tree.
  const Case cases[] = {
      {"dot-dot", {dir("P/"), file("P/../../escaped", "x")}},
      {"dot-dot below", {dir("P/"), file("P/a/../../../escaped", "x")}},
      {"absolute", {file(out + "/escaped", "x")}},
      {"write through a symbolic link", {symlink("P/link", out), file("P/link/escaped", "x")}},
      {"directory through a symbolic link",
       {symlink("P/link", out), dir("P/link/sub/"), file("P/link/sub/escaped", "x")}},
      {"hard link out of the tree", {hardlink("P/stolen", "P/../../outside/secret")}},
      {"hard link by an absolute path", {hardlink("P/stolen", out + "/secret")}},
      {"hard link through a symbolic link",
       {symlink("P/link", out), hardlink("P/stolen", "P/link/secret")}},
      {"device or fifo", {{Entry::Kind::Fifo, "P/fifo", {}, 0644}}},
      // Each link stays inside by its text; followed one after the other they lead out.
      {"chained links",
       {dir("P/"), symlink("P/a/b/c/d/s", "../../../.."),
        symlink("P/a/b/c/d/x", "s/../../../../../etc/shadow")}},
      // The first link is inside until a later one turns a component of it into a link.
      {"a link turned outwards by a later one",
       {dir("P/"), symlink("P/a/x", "s/../../secret"), symlink("P/a/s", ".")}},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes the secret anew and unpacks into its own directory (into0, into1 and so
    // on), so nothing half-unpacked by one case can affect the next.
    fs::create_directories(outside);
    testing::write_file(outside / "secret", "secret");
    const fs::path into = tmp.path() / ("into" + std::to_string(index++));
    fs::create_directories(into);
    EXPECT_FALSE(unpack(make_archive(c.entries), into).ok());
    const std::map<std::string, std::string> untouched = {{"secret", "secret"}};
    // Comparing the whole directory catches a new file written there as well as a changed secret.
    EXPECT_EQ(snapshot(outside), untouched);
    EXPECT_FALSE(fs::exists(tmp.path() / "escaped"));
  }
}

TEST(Bundle, IsTheExecutablesDirectoryWhenItHoldsTheMarker) {
  // With a marker check that gives the same answer for every directory, only the shape of the path
  // decides. The macOS layout yields the .app directory three levels above the program, while a
  // program directly under "/" and a relative path yield no bundle even when the marker check says
  // yes.
  const auto yes = [](const fs::path&) { return true; };
  const auto no = [](const fs::path&) { return false; };
  EXPECT_EQ(bundle_of_executable("/opt/x/Parvell/parvell-desktop", yes),
            fs::path("/opt/x/Parvell"));
  EXPECT_EQ(bundle_of_executable("/Applications/Parvell.app/Contents/MacOS/parvell", yes),
            fs::path("/Applications/Parvell.app"));
  EXPECT_EQ(bundle_of_executable("/opt/x/Parvell/parvell-desktop", no), std::nullopt);
  EXPECT_EQ(bundle_of_executable("/parvell-desktop", yes), std::nullopt);
  EXPECT_EQ(bundle_of_executable("relative/parvell-desktop", yes), std::nullopt);
  // The test binary itself runs from a build directory: no bundle.
  auto running = running_bundle();
  ASSERT_FALSE(running.ok());
  EXPECT_EQ(running.error(), kNoBundle);
}

// Gives each test an installed 1.0.0 bundle at apps/Parvell and an unsigned 1.0.1 package. The
// bundle is alone in apps, so anything else found there is a leftover of the installation.
class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    // The key is generated in a member initialiser, where a gtest assertion cannot stop the test,
    // so its result is checked here.
    ASSERT_TRUE(key_.ok());
    fs::create_directories(bundle_);
    fs::create_directories(work_);
    fs::create_directories(home_);
    unpack_into(bundle_, release_tree("Parvell", "1.0.0"));
    // The release tree has no swap helper, so it is added separately. It also marks the old
    // bundle: after an update it must be gone, because the new tree replaces the old one instead
    // of being laid over it.
    fs::copy_file(PARVELL_SWAP_HELPER, bundle_ / kSwapHelper);
    // Taken after the helper is copied; otherwise expect_untouched would see the helper as a
    // change.
    old_ = snapshot(bundle_);
    package_ = make_archive(release_tree("Parvell", "1.0.1"));
    // The work directory and the bundle share one temporary directory, so by default a rename
    // between them can work without crossing file systems.
    environment_.tmpdir = work_.string();
    environment_.home = home_;
    environment_.identifier = kIdentifier;
  }

  // Installs and, as a started new version would, lets the previous version go.
  Status install_and_keep(const std::vector<std::uint8_t>& package, const Release& release) {
    auto kept = install(package, release, bundle_, environment_);
    if (!kept) return Error{kept.error()};
    // Without this the previous version would stay in the work directory and the checks for
    // leftovers would fail.
    kept->discard();
    return {};
  }

  // Returns void because a failed ASSERT_TRUE leaves the function with a plain return.
  static void unpack_into(const fs::path& dir, const std::vector<Entry>& entries) {
    ASSERT_TRUE(unpack(make_archive(entries), dir).ok());
  }

  // minisign signs files, so the bytes are written out first; each call overwrites the same file.
  // The version appears both in the release and in the signature's trusted comment, so a test that
  // wants another version must change the two together, as the kill test does.
  Release release_for(const std::vector<std::uint8_t>& signed_bytes) {
    const fs::path file = tmp_.path() / "package.tar.gz";
    testing::write_file(file, std::string(signed_bytes.begin(), signed_bytes.end()));
    Release r;
    r.version = "1.0.1";
    r.current_version = "1.0.0";
    r.signature = key_.sign(file, "version:1.0.1");
    r.settings.pubkey = key_.pubkey();
    return r;
  }

  // A pkexec stand-in: a shell script with `body`, which records that it ran.
  std::string stand_in(const std::string& body) {
    const fs::path script = tmp_.path() / "pkexec";
    // The arguments are logged before the body runs, since a body may exec another program or
    // exit. The log is appended to, so a test that calls this more than once has to remove it in
    // between.
    testing::write_file(script, "#!/bin/sh\necho \"$@\" >> " +
                                    testing::shell_quote((tmp_.path() / "pkexec.log").string()) +
                                    "\n" + body + "\n");
    // The owner's execute bit is needed for the script to be started as a program.
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  }
  bool pkexec_ran() const { return fs::exists(tmp_.path() / "pkexec.log"); }

  void expect_new_version_and_no_leftovers() {
    // A copy that is not const, because operator[] inserts missing keys; a missing file then reads
    // as an empty string and fails the comparison.
    auto tree = snapshot(bundle_);
    EXPECT_EQ(tree["bundle.json"], marker("1.0.1"));
    EXPECT_EQ(tree["icons/copy.png"], "png 1.0.1");
    EXPECT_TRUE(fs::is_empty(work_));
    // An exact comparison of the whole apps directory: it fails on a work directory left beside
    // the bundle and on any file that survived from the old version.
    EXPECT_EQ(snapshot(apps_), (std::map<std::string, std::string>{
                                   {"Parvell", "dir"},
                                   {"Parvell/bundle.json", tree["bundle.json"]},
                                   {"Parvell/parvell-desktop", tree["parvell-desktop"]},
                                   {"Parvell/icons", "dir"},
                                   {"Parvell/icons/icon.png", "png 1.0.1"},
                                   {"Parvell/icons/copy.png", "png 1.0.1"},
                                   {"Parvell/current-icon", "-> icons/icon.png"}}));
  }
  void expect_untouched() {
    EXPECT_EQ(snapshot(bundle_), old_);
    EXPECT_TRUE(fs::is_empty(work_));
    // Exactly one entry, the bundle itself: no work directory may remain beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(apps_), fs::directory_iterator()), 1);
  }

  // Declared first because the key and the paths below are initialised from it; members are
  // destroyed in reverse order, so the directory also outlives them.
  testing::TempDir tmp_;
  testing::ReleaseKey key_{tmp_.path(), "release"};
  fs::path apps_ = tmp_.path() / "apps";
  fs::path bundle_ = apps_ / "Parvell";
  fs::path work_ = tmp_.path() / "work";
  fs::path home_ = tmp_.path() / "home";
  std::map<std::string, std::string> old_;
  std::vector<std::uint8_t> package_;
  InstallEnvironment environment_;
};

TEST_F(Install, ExchangesTheBundleAtomically) {
  testing::CapturedLog log;
  const auto release = release_for(package_);
  ASSERT_TRUE(install_and_keep(package_, release).ok());
  expect_new_version_and_no_leftovers();
  // The direct exchange logs nothing under this target, in contrast to the fallbacks tested below.
  EXPECT_TRUE(log.lines(kLogTarget).empty());
  EXPECT_FALSE(pkexec_ran());
}

TEST_F(Install, ABadSignatureChangesNothing) {
  const auto release = release_for(package_);
  auto tampered = package_;
  // Flips a single bit in the middle of the package, leaving its length as it was; the signature
  // still belongs to the unchanged bytes.
  tampered[tampered.size() / 2] ^= 1;
  auto result = install(tampered, release, bundle_, environment_);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "The signature verification failed");
  expect_untouched();
}

TEST_F(Install, AHostilePackageLeavesTheBundleAndNoTemporaryDirectory) {
  auto entries = release_tree("Parvell", "1.0.1");
  entries.push_back(file("Parvell/../../escaped", "x"));
  const auto hostile = make_archive(entries);
  // The package is signed with the right key, so the signature is not what stops it: the refusal
  // has to come from the entry that leaves the tree.
  auto result = install(hostile, release_for(hostile), bundle_, environment_);
  ASSERT_FALSE(result.ok());
  expect_untouched();
  EXPECT_FALSE(fs::exists(tmp_.path() / "escaped"));
}

TEST_F(Install, MovesTheDirectoriesWhenTheExchangeIsRefused) {
  testing::CapturedLog log;
  // The hook answers with an errno value, 0 meaning success. EINVAL is what renameat2 gives on a
  // file system without RENAME_EXCHANGE.
  environment_.exchange = [](const fs::path&, const fs::path&) { return EINVAL; };
  ASSERT_TRUE(install_and_keep(package_, release_for(package_)).ok());
  expect_new_version_and_no_leftovers();
  const std::vector<std::string> expected = {
      "DEBUG cannot swap the app bundles (Invalid argument (os error 22)), moving them instead"};
  EXPECT_EQ(log.lines(kLogTarget), expected);
}

TEST_F(Install, TriesBesideTheBundleWhenTheTemporaryDirectoryIsAnotherMountOfItsFileSystem) {
  // A bind mount: the same device, but renames across it fail with EXDEV.
  testing::CapturedLog log;
  std::vector<fs::path> tried;
  // Only an exchange out of the work directory fails; the next attempt makes the actual system
  // call, so the rest of the test runs on a bundle that was truly exchanged. The parent of the
  // first path shows which work directory was in use.
  environment_.exchange = [&](const fs::path& a, const fs::path& b) {
    tried.push_back(a.parent_path());
    if (a.parent_path() == work_) return EXDEV;
    return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
  };
  // Calls install directly instead of install_and_keep, because the kept version is needed for the
  // restore below.
  auto kept = install(package_, release_for(package_), bundle_, environment_);
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(tried, (std::vector<fs::path>{work_, apps_}));
  EXPECT_EQ(snapshot(bundle_)["bundle.json"], marker("1.0.1"));
  // The work directory that was given up is already cleaned, even though the previous version is
  // still kept beside the bundle.
  EXPECT_TRUE(fs::is_empty(work_));
  const std::vector<std::string> expected = {"DEBUG cannot move the bundle from " + work_.string() +
                                             " (another mount), trying the next work directory"};
  EXPECT_EQ(log.lines(kLogTarget), expected);
  ASSERT_TRUE(kept->restore().ok());
  EXPECT_EQ(snapshot(bundle_), old_);
  // Restoring also removes the work directory that was made beside the bundle.
  EXPECT_EQ(std::distance(fs::directory_iterator(apps_), fs::directory_iterator()), 1);
}

TEST_F(Install, WorksBesideTheBundleWhenTheTemporaryDirectoryIsElsewhere) {
  struct stat shm {
  }, here{};
  // The test needs two file systems, which differing device numbers show; without them the
  // fallback would not be reached.
  if (stat("/dev/shm", &shm) != 0 || stat(apps_.c_str(), &here) != 0 || shm.st_dev == here.st_dev) {
    GTEST_SKIP() << "needs /dev/shm on another file system than " << apps_;
  }
  environment_.tmpdir = "/dev/shm";
  fs::path used;
  // Makes the same system call as a normal exchange and only notes the directory it started from.
  environment_.exchange = [&used](const fs::path& a, const fs::path& b) {
    used = a.parent_path();
    return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
  };
  ASSERT_TRUE(install_and_keep(package_, release_for(package_)).ok());
  EXPECT_EQ(used, apps_);
  EXPECT_EQ(snapshot(bundle_)["bundle.json"], marker("1.0.1"));
  EXPECT_EQ(std::distance(fs::directory_iterator(apps_), fs::directory_iterator()), 1);
}

TEST_F(Install, RemovesWhatKilledInstallationsLeftAndNothingInUse) {
  // Left by killed installations: a half-unpacked update and an empty backup directory.
  fs::create_directories(work_ / "parvell-update-dead01" / "icons");
  testing::write_file(work_ / "parvell-update-dead01" / "icons" / "icon.png", "png");
  fs::create_directories(work_ / "parvell-current-dead01");
  // Kept: the previous version that a fallback killed between its renames left as the only
  // copy, the directory of an installation that is running (it holds the lock), a directory of
  // another name, and a link named like a work directory, which is not followed.
  fs::create_directories(work_ / "parvell-current-dead02" / "current_app");
  fs::create_directories(work_ / "parvell-update-alive1");
  const int held = open((work_ / "parvell-update-alive1").c_str(), O_RDONLY | O_DIRECTORY);
  // A flock belongs to the open file description, not to the process, so an installer that opens
  // this directory itself meets the lock even though it runs in the same process.
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  fs::create_directories(work_ / "other");
  fs::create_directory_symlink(home_, work_ / "parvell-update-link");

  ASSERT_TRUE(install_and_keep(package_, release_for(package_)).ok());
  // Closing the descriptor drops the lock, so this must wait until the installation has finished
  // its clean-up.
  close(held);
  EXPECT_EQ(snapshot(bundle_)["bundle.json"], marker("1.0.1"));
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(work_)) {
    left.insert(entry.path().filename().string());
  }
  EXPECT_EQ(left, (std::set<std::string>{"parvell-current-dead02", "parvell-update-alive1", "other",
                                         "parvell-update-link"}));
  // The link parvell-update-link points at the home directory; that it still exists shows that the
  // clean-up did not delete through the link.
  EXPECT_TRUE(fs::is_directory(home_));
}

TEST_F(Install, AdministratorPathRunsTheBundlesHelperAndReportsItsRefusal) {
  // Permission denied: the administrator runs the helper of the bundle being replaced, given
  // the package and its signature as files of this process.
  environment_.exchange = [](const fs::path&, const fs::path&) { return EACCES; };
  // The helper refuses this bundle: as root because its marker names another program than the
  // helper's build, as anyone else because it must run as root.
  const std::string helper_refusal =
      geteuid() == 0 ? "the bundle is not this program's" : "must be run as root (through pkexec)";
  struct Case {
    const char* name;
    std::string pkexec_body;
    std::string error;
    std::string logged;
  };
  // The first body runs the helper with the caller's own rights, so the helper itself refuses and
  // its message is the result. The second imitates pkexec denying the request: the status 126 and
  // the text from stderr go to the log, while the caller gets the general error.
  const Case cases[] = {
      {"authorised, the helper refuses", "exec \"$@\"", helper_refusal,
       "ERROR failed to install the update: parvell-swap: " + helper_refusal},
      {"refused", "echo 'Not authorized' >&2\nexit 126", std::string(kAdminMoveFailed),
       "ERROR failed to move the new app into place: pkexec exited with status 126: "
       "Not authorized"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::CapturedLog log;
    // The log is appended to, so a line from the previous case would make pkexec_ran true and
    // would be the one compared below.
    fs::remove(tmp_.path() / "pkexec.log");
    environment_.pkexec = stand_in(c.pkexec_body);
    auto result = install(package_, release_for(package_), bundle_, environment_);
    ASSERT_TRUE(pkexec_ran());
    const std::string args = testing::read_file(tmp_.path() / "pkexec.log");
    // Checks the order of the arguments: helper, version, then the package's path. The comparison
    // ends at /proc/ because what follows depends on the running process.
    EXPECT_TRUE(args.starts_with((bundle_ / kSwapHelper).string() + " 1.0.1 /proc/")) << args;
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
    const std::vector<std::string> expected = {"DEBUG app installation needs admin privileges",
                                               c.logged};
    EXPECT_EQ(log.lines(kLogTarget), expected);
    expect_untouched();
  }
}

TEST_F(Install, APackageThatIsNotARunnableBundleOfThisProgramIsRefused) {
  auto without = [](std::vector<Entry> entries, const std::string& path) {
    std::erase_if(entries, [&](const Entry& e) { return e.path == path; });
    return entries;
  };
  // Both helpers take the entries by value, so the shared tree stays as it is for the next case.
  // The replacement keeps its place in the list, and with it the order of hard link and target; a
  // path that matches no entry changes nothing.
  auto with = [](std::vector<Entry> entries, Entry replacement) {
    for (Entry& e : entries) {
      if (e.path == replacement.path) e = replacement;
    }
    return entries;
  };
  std::string other_machine = program("1.0.1");
  // The exclusive or always changes the byte: on x86-64, 62 (0x3e) becomes 65 (0x41).
  other_machine[18] = static_cast<char>(other_machine[18] ^ 0x7f);  // e_machine
  std::string other_class = program("1.0.1");
  // Byte 4 of an ELF header is the class, 1 for 32-bit and 2 for 64-bit, so this switches to the
  // other word size.
  other_class[4] = other_class[4] == 2 ? 1 : 2;
  const auto tree = release_tree("Parvell", "1.0.1");
  const std::string refused = "the update is not a release of this program: ";
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::string error;
  };
  const Case cases[] = {
      {"no marker", without(tree, "Parvell/bundle.json"),
       refused + "it has no marker file bundle.json"},
      {"another program", with(tree, file("Parvell/bundle.json", marker("1.0.1", "org.other"))),
       refused + "it is for org.other, not " + kIdentifier},
      {"another version", with(tree, file("Parvell/bundle.json", marker("1.0.2"))),
       refused + "it holds version 1.0.2, not the announced 1.0.1"},
      {"no program", without(tree, "Parvell/parvell-desktop"),
       refused + "it has no program parvell-desktop"},
      {"a program that may not run",
       with(tree, file("Parvell/parvell-desktop", program("1.0.1"), 0644)),
       refused + "its program parvell-desktop is not executable"},
      {"a script", with(tree, file("Parvell/parvell-desktop", "#!/bin/sh\nexit 0\n", 0755)),
       refused + "its program parvell-desktop is not a program for this system"},
      {"another machine", with(tree, file("Parvell/parvell-desktop", other_machine, 0755)),
       refused + "its program parvell-desktop is built for another kind of computer"},
      {"another word size", with(tree, file("Parvell/parvell-desktop", other_class, 0755)),
       refused + "its program parvell-desktop is built for another kind of computer"},
      {"a link in place of the program",
       with(tree, symlink("Parvell/parvell-desktop", "icons/icon.png")),
       refused + "it has no program parvell-desktop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto package = make_archive(c.entries);
    // Every altered package gets its own valid signature, so the refusal comes from the check of
    // its contents. The exact message shows which check it was.
    auto result = install(package, release_for(package), bundle_, environment_);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
    expect_untouched();
  }
}

TEST_F(Install, TheKeptVersionGoesBackWhenTheNewOneDoesNotStart) {
  struct Case {
    const char* name;
    int exchange_error;  // 0: the exchange works
  };
  // "exchanged" has to come first: the hook set for "moved" is not reset afterwards. The second
  // round can start from the same bundle because the first one restored it.
  for (const Case c : {Case{"exchanged", 0}, Case{"moved", EINVAL}}) {
    SCOPED_TRACE(c.name);
    if (c.exchange_error != 0) {
      environment_.exchange = [&c](const fs::path&, const fs::path&) { return c.exchange_error; };
    }
    auto kept = install(package_, release_for(package_), bundle_, environment_);
    ASSERT_TRUE(kept.ok()) << kept.error();
    EXPECT_EQ(snapshot(bundle_)["bundle.json"], marker("1.0.1"));
    // Until the decision, the previous version is kept in the work directory.
    EXPECT_FALSE(fs::is_empty(work_));
    // A watching process takes the decision over.
    platform::OwnedFd channel;
    auto handed = kept->hand_on(channel);
    EXPECT_FALSE(channel);  // the directory kind has none
    // After the hand-over this object can no longer restore, which leaves a single owner of the
    // previous version: the one that takes it over.
    ASSERT_FALSE(kept->restorable());
    auto taken = KeptVersion::take_over(handed);
    ASSERT_TRUE(taken.ok()) << taken.error();
    ASSERT_TRUE(taken->restore().ok());
    EXPECT_EQ(snapshot(bundle_), old_);
    EXPECT_TRUE(fs::is_empty(work_));
  }
}

TEST(Unpack, NormalisesModesAndRefusesLinksOutOfTheTree) {
  // These values fit one rule: keep only the bits of 0755, then give the owner read and write,
  // plus execute for directories and for files that anyone may execute. So 04755 loses setuid,
  // 0666 loses the others' write bits, and 0010 becomes 0710.
  EXPECT_EQ(normalised_mode(0777, true), 0755u);
  EXPECT_EQ(normalised_mode(0555, true), 0755u);
  EXPECT_EQ(normalised_mode(0000, true), 0700u);
  EXPECT_EQ(normalised_mode(04755, false), 0755u);
  EXPECT_EQ(normalised_mode(0444, false), 0644u);
  EXPECT_EQ(normalised_mode(0666, false), 0644u);
  EXPECT_EQ(normalised_mode(0010, false), 0710u);

  testing::TempDir tmp;
  // P/locked/ arrives read-only and a file follows inside it, so unpacking must not apply 0555 as
  // given. The link P/up contains ".." and points to nothing, yet it stays inside the tree and is
  // accepted.
  const std::vector<Entry> read_only = {dir("P/"),
                                        {Entry::Kind::Dir, "P/locked/", {}, 0555},
                                        file("P/locked/f", "x", 0444),
                                        symlink("P/up", "locked/../f")};
  ASSERT_TRUE(unpack(make_archive(read_only), tmp.path()).ok());
  struct stat st {};
  ASSERT_EQ(stat((tmp.path() / "locked").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // An older release's read-only directory does not keep a tree from going.
  fs::permissions(tmp.path() / "locked", fs::perms(0555));
  EXPECT_TRUE(remove_tree(tmp.path() / "locked"));

  // The link lies in sub, so one ".." is still inside. "../../x" leaves with its second step, and
  // "a/../../../x" with its third, after the first only cancels a.
  for (const auto& target : {"/etc/passwd", "../../x", "a/../../../x"}) {
    SCOPED_TRACE(target);
    testing::TempDir into;
    EXPECT_FALSE(
        unpack(make_archive({dir("P/"), symlink("P/sub/link", target)}), into.path()).ok());
  }
}

// Installations killed at random points: the bundle path always holds one whole version, which
// starts.
TEST_F(Install, SurvivesBeingKilledAtAnyPoint) {
  auto tree_of = [](const std::string& version) {
    auto entries = release_tree("Parvell", version);
    // Many files make the installation long enough to be hit in the middle. The version at the end
    // of each file makes it differ between the releases, so a mixed tree matches neither snapshot.
    for (int i = 0; i < 150; ++i) {
      entries.push_back(file("Parvell/icons/size-" + std::to_string(i) + ".png",
                             std::string(20000, static_cast<char>('a' + i % 26)) + version));
    }
    return entries;
  };
  // The index stands for the version in all the arrays below: 0 is 1.0.0 and 1 is 1.0.1.
  const std::vector<std::uint8_t> packages[] = {make_archive(tree_of("1.0.0")),
                                                make_archive(tree_of("1.0.1"))};
  std::map<std::string, std::string> whole[2];
  for (int v = 0; v < 2; ++v) {
    testing::TempDir t;
    ASSERT_TRUE(unpack(packages[v], t.path()).ok());
    whole[v] = snapshot(t.path());
  }
  Release releases[2] = {release_for(packages[0]), release_for(packages[1])};
  // release_for fills in and signs 1.0.1 whatever the package holds, so the version here and the
  // signature below are both replaced.
  releases[0].version = "1.0.0";
  {
    // The 1.0.0 package is signed for its own version.
    const fs::path f = tmp_.path() / "old.tar.gz";
    testing::write_file(f, std::string(packages[0].begin(), packages[0].end()));
    releases[0].signature = key_.sign(f, "version:1.0.0");
  }
  // The fixture's bundle has the small tree and the swap helper; starting from the plain package
  // lets the bundle equal one of the two snapshots exactly.
  fs::remove_all(bundle_);
  fs::create_directories(bundle_);
  ASSERT_TRUE(unpack(packages[0], bundle_).ok());

  // How long one installation takes, to spread the kills over it: the shortest of a few, since
  // the flush to disk can take much longer while other processes write.
  long span = 0;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    // The index runs 1, 0, 1, so each run replaces the other version.
    ASSERT_TRUE(install_and_keep(packages[1 - i % 2], releases[1 - i % 2]).ok());
    const long took = static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
            .count());
    span = i == 0 ? took : std::min(span, took);
  }
  std::mt19937 rng(12345);
  // The delays reach a quarter past the measured time: with a span of 8000 microseconds they run
  // from 0 to 10000, so some kills fall late or after the end. The fixed seed repeats the delays,
  // though not the point each kill hits.
  std::uniform_int_distribution<long> delay(0, span + span / 4);
  int current = 1;  // after the three installations: 1.0.1, 1.0.0, 1.0.1
  int interrupted = 0;
  for (int round = 0; round < 60; ++round) {
    const int next = 1 - current;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // _exit skips destructors; a normal exit path through the fixture would delete the temporary
      // directory that the parent is still using.
      _exit(install_and_keep(packages[next], releases[next]).ok() ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
    // If the child has already ended, it stays a zombie until waitpid, so its process id cannot
    // yet belong to another process.
    kill(child, SIGKILL);
    int status = 0;
    // The child must be gone before the snapshot is taken, or the tree could change while it is
    // being read.
    waitpid(child, &status, 0);
    // False when the child finished before the signal, so only installations that were cut short
    // are counted.
    if (WIFSIGNALED(status)) ++interrupted;
    const auto now = snapshot(bundle_);
    ASSERT_TRUE(now == whole[0] || now == whole[1]) << "round " << round;
    // A killed installation may or may not have reached the exchange, so the version is read from
    // disk; the next round then installs the other one.
    current = now == whole[1] ? 1 : 0;
    const std::string cmd = testing::shell_quote((bundle_ / "parvell-desktop").string());
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "round " << round;
    // What a killed installation left in the work directory goes at the next installation: at
    // most the two directories of the one just killed are there.
    EXPECT_LE(std::distance(fs::directory_iterator(work_), fs::directory_iterator()), 2)
        << "round " << round;
  }
  // Most rounds must really have been cut short, or the test proves little.
  EXPECT_GT(interrupted, 20);
}

}  // namespace
}  // namespace parvell::update
