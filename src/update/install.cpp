// Installs a release package: libarchive for the gzip-compressed tar, renameat2 for the atomic
// exchange, pkexec for the administrator path.
#include "update/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "logging/log.h"
#include "update/bundle.h"
#include "update/signature.h"

extern char** environ;

namespace parvell::update {

namespace fs = std::filesystem;

namespace {

// What the operating system says about `error`, as "Permission denied (os error 13)".
std::string os_error(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

bool permission_denied(int error) {
  return error == EACCES || error == EPERM;
}

int exchange_directories(const fs::path& a, const fs::path& b) {
  if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return 0;
  return errno;
}

int rename_path(const fs::path& from, const fs::path& to) {
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The first candidate on the bundle's file system: TMPDIR (else /tmp), then the bundle's
// parent. Renames within one file system are what makes the exchange atomic.
std::optional<fs::path> work_directory(dev_t bundle_device, const fs::path& bundle,
                                       const InstallEnvironment& environment) {
  const fs::path candidates[] = {fs::path(environment.tmpdir.value_or("/tmp")),
                                 bundle.parent_path()};
  for (const fs::path& candidate : candidates) {
    struct stat st {};
    if (!candidate.empty() && stat(candidate.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_dev == bundle_device) {
      return candidate;
    }
  }
  return std::nullopt;
}

Result<fs::path> make_temp_directory(const fs::path& parent, std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return make_error(os_error(errno));
  return fs::path(pattern);
}

void remove_tree(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

constexpr std::string_view kBackupPrefix = "parvell-current-";
constexpr std::string_view kNewPrefix = "parvell-update-";
constexpr std::string_view kBackupName = "current_app";

// An open directory with an exclusive lock on it, held until destruction: the mark of an
// installation that is still running. The kernel drops the lock when the process dies, however
// it dies.
class HeldDirectory {
 public:
  explicit HeldDirectory(const fs::path& path)
      : fd_(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}
  ~HeldDirectory() {
    if (fd_ >= 0) close(fd_);
  }
  HeldDirectory(const HeldDirectory&) = delete;
  HeldDirectory& operator=(const HeldDirectory&) = delete;

  bool lock() { return fd_ >= 0 && flock(fd_, LOCK_EX) == 0; }
  bool try_lock() { return fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0; }

 private:
  int fd_;
};

// Removes the work directories that killed installations left in `work` (each one as large as
// the bundle). A directory counts as left behind when it is this user's and no installation
// holds its lock. A backup directory that still holds a previous version is kept: an
// installation killed between the two renames of the fallback leaves the only copy of the
// bundle there.
void remove_abandoned_work(const fs::path& work) {
  DIR* dir = opendir(work.c_str());
  if (dir == nullptr) return;
  std::vector<fs::path> abandoned;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    const bool backup = name.starts_with(kBackupPrefix);
    if (!backup && !name.starts_with(kNewPrefix)) continue;
    const fs::path path = work / name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
    HeldDirectory held(path);
    if (!held.try_lock()) continue;
    if (backup && lstat((path / kBackupName).c_str(), &st) == 0) continue;
    abandoned.push_back(path);
  }
  closedir(dir);
  for (const fs::path& path : abandoned) remove_tree(path);
}

// The entry's path without its first component ("Parvell/lib/x" -> "lib/x"; "Parvell/" -> "").
// Nothing for an absolute path or one with a ".." component.
std::optional<std::string> path_below_top(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    parts.push_back(part);
  }
  std::string out;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (!out.empty()) out += '/';
    out += parts[i];
  }
  return out;
}

// True when `relative` names a regular file below `root` reached through directories only,
// never through a symbolic link.
bool plain_file_inside(const fs::path& root, const std::string& relative) {
  fs::path at = root;
  const fs::path rel(relative);
  for (auto it = rel.begin(); it != rel.end(); ++it) {
    at /= *it;
    struct stat st {};
    if (lstat(at.c_str(), &st) != 0) return false;
    const bool last = std::next(it) == rel.end();
    if (last ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

// Decompresses the gzip stream on a thread of its own while the caller reads the tar stream and
// writes the files, as `tar xzf` does with its gzip process: the two halves of the work overlap.
class InflatePipe {
 public:
  explicit InflatePipe(std::span<const std::uint8_t> input)
      : input_(input), thread_([this] { produce(); }) {}
  ~InflatePipe() {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  InflatePipe(const InflatePipe&) = delete;
  InflatePipe& operator=(const InflatePipe&) = delete;

  // The next piece of decompressed data (valid until the next call); empty at the end.
  // Fails with zlib's text when the stream is damaged.
  Result<std::span<const std::uint8_t>> next() {
    std::unique_lock lock(mutex_);
    if (!current_.empty()) {
      current_.clear();
      changed_.notify_all();
    }
    changed_.wait(lock, [this] { return !ready_.empty() || done_; });
    if (ready_.empty()) {
      if (!error_.empty()) return make_error(error_);
      return std::span<const std::uint8_t>();
    }
    current_ = std::move(ready_.front());
    ready_.pop_front();
    changed_.notify_all();
    return std::span<const std::uint8_t>(current_);
  }

 private:
  static constexpr std::size_t kPiece = 1 << 20;
  static constexpr std::size_t kQueued = 4;

  void finish(std::string error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
    done_ = true;
    changed_.notify_all();
  }

  void produce() {
    z_stream z{};
    // 15 + 32: a zlib or gzip header, detected from the data.
    if (inflateInit2(&z, 15 + 32) != Z_OK) return finish("could not start decompressing");
    z.next_in = const_cast<Bytef*>(input_.data());
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(input_.size(), UINT32_MAX));
    std::size_t fed = z.avail_in;
    std::string error;
    for (bool end = false; !end;) {
      std::vector<std::uint8_t> piece(kPiece);
      z.next_out = piece.data();
      z.avail_out = static_cast<uInt>(piece.size());
      while (z.avail_out > 0) {
        if (z.avail_in == 0 && fed < input_.size()) {
          z.avail_in = static_cast<uInt>(std::min<std::size_t>(input_.size() - fed, UINT32_MAX));
          fed += z.avail_in;
        }
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
          // A gzip file may hold several members one after the other.
          if (z.avail_in == 0 && fed == input_.size()) {
            end = true;
            break;
          }
          inflateReset(&z);
        } else if (rc != Z_OK) {
          error = std::string("gzip decompression failed: ") + (z.msg ? z.msg : "damaged data");
          end = true;
          break;
        } else if (z.avail_in == 0 && fed == input_.size()) {
          error = "gzip decompression failed: the data ends early";
          end = true;
          break;
        }
      }
      piece.resize(piece.size() - z.avail_out);
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return ready_.size() < kQueued || cancelled_; });
      if (cancelled_) break;
      if (!piece.empty()) ready_.push_back(std::move(piece));
      changed_.notify_all();
    }
    inflateEnd(&z);
    finish(std::move(error));
  }

  std::span<const std::uint8_t> input_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<std::uint8_t>> ready_;
  std::vector<std::uint8_t> current_;
  std::string error_;
  bool done_ = false;
  bool cancelled_ = false;
  std::thread thread_;
};

la_ssize_t read_inflated(archive* a, void* user, const void** buffer) {
  auto piece = static_cast<InflatePipe*>(user)->next();
  if (!piece) {
    archive_set_error(a, EIO, "%s", piece.error().c_str());
    return -1;
  }
  *buffer = piece->data();
  return static_cast<la_ssize_t>(piece->size());
}

struct ReadArchive {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteArchive {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown archive error";
}

Status copy_data(archive* in, archive* out) {
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int rc = archive_read_data_block(in, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) return {};
    if (rc < ARCHIVE_WARN) return make_error(archive_text(in));
    if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN) {
      return make_error(archive_text(out));
    }
  }
}

// Runs `sh -c command` through pkexec and waits. Fails with pkexec's exit status and what it
// wrote to its error output.
Status run_as_administrator(const std::string& pkexec, const std::string& command) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return make_error(os_error(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  std::string sh = "sh", dash_c = "-c", cmd = command, program = pkexec;
  char* argv[] = {program.data(), sh.data(), dash_c.data(), cmd.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, pkexec.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    return make_error("could not run " + pkexec + ": " + os_error(spawned));
  }
  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n > 0) {
      if (output.size() < 16 * 1024) output.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  std::string text = WIFEXITED(status)
                         ? "pkexec exited with status " + std::to_string(WEXITSTATUS(status))
                         : "pkexec ended by signal " + std::to_string(WTERMSIG(status));
  if (!output.empty()) text += ": " + output;
  return make_error(std::move(text));
}

// After a failed installation: puts the previous version back beside the bundle (or in the
// home directory) when the bundle path is empty. Answers where the previous version now is,
// or nothing when there was nothing to recover.
std::optional<fs::path> recover(const fs::path& bundle, const fs::path& backup,
                                const fs::path& home) {
  std::error_code e;
  if (fs::exists(fs::symlink_status(bundle, e)) || !fs::exists(fs::symlink_status(backup, e))) {
    return std::nullopt;
  }
  const std::string name =
      bundle.stem().string() + " (previous version)" + bundle.extension().string();
  for (const fs::path& dir : {bundle.parent_path(), home}) {
    if (dir.empty()) continue;
    const fs::path target = dir / name;
    if (!fs::exists(fs::symlink_status(target, e)) && rename_path(backup, target) == 0) {
      return target;
    }
  }
  return backup;
}

}  // namespace

InstallEnvironment InstallEnvironment::from_process() {
  InstallEnvironment environment;
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr && *tmpdir != '\0') {
    environment.tmpdir = tmpdir;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    environment.home = home;
  }
  return environment;
}

std::string shell_word(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string admin_swap_command(const fs::path& helper, const fs::path& new_bundle,
                               const fs::path& bundle, const fs::path& backup) {
  const std::string h = shell_word(helper.string());
  const std::string n = shell_word(new_bundle.string());
  const std::string b = shell_word(bundle.string());
  const std::string k = shell_word(backup.string());
  return "out=$(" + h + " " + n + " " + b + " 2>/dev/null); case \"$out\" in swapped) rm -rf -- " +
         n + " ;; failed) mv -f -- " + b + " " + k + " && { mv -f -- " + n + " " + b +
         " || { mv -f -- " + k + " " + b + "; exit 1; }; } && rm -rf -- " + k +
         " ;; *) exit 1 ;; esac";
}

Status unpack(std::span<const std::uint8_t> package, const fs::path& destination) {
  // Full paths below the real directory: libarchive's symbolic-link check then looks only at
  // what the package itself made.
  std::error_code error;
  const fs::path root = fs::canonical(destination, error);
  if (error) return make_error(os_error(error.value()));

  // Destroyed after the reader that pulls from it.
  InflatePipe inflated(package);
  std::unique_ptr<archive, ReadArchive> in(archive_read_new());
  std::unique_ptr<archive, WriteArchive> out(archive_write_disk_new());
  if (!in || !out) return make_error("out of memory while unpacking the update");
  archive_read_support_filter_none(in.get());
  archive_read_support_format_tar(in.get());
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open(in.get(), &inflated, nullptr, &read_inflated, nullptr) != ARCHIVE_OK) {
    return make_error(archive_text(in.get()));
  }
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return make_error(archive_text(in.get()));
    const char* name = archive_entry_pathname(entry);
    const std::string original = name != nullptr ? name : "";
    const auto relative = path_below_top(original);
    if (!relative) {
      return make_error("refused to unpack `" + original +
                        "`: it leads outside the update's directory");
    }
    if (relative->empty()) continue;  // the top-level directory itself

    const char* link = archive_entry_hardlink(entry);
    const auto type = archive_entry_filetype(entry);
    if (link == nullptr && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      return make_error("refused to unpack `" + original +
                        "`: only files, directories and links may be in an update");
    }
    if (link != nullptr) {
      const auto target = path_below_top(link);
      if (!target || target->empty() || !plain_file_inside(root, *target)) {
        return make_error("refused to unpack `" + original + "`: its hard link to `" + link +
                          "` does not name a file inside the update");
      }
      archive_entry_set_hardlink(entry, (root / *target).c_str());
    }
    archive_entry_set_pathname(entry, (root / *relative).c_str());
    // Set-user-id and set-group-id bits have no place in an application bundle.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);

    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) {
      return make_error("could not unpack `" + original + "`: " + archive_text(out.get()));
    }
    if (link == nullptr && type == AE_IFREG && archive_entry_size(entry) > 0) {
      if (Status copied = copy_data(in.get(), out.get()); !copied) {
        return make_error("could not unpack `" + original + "`: " + copied.error());
      }
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) {
      return make_error("could not unpack `" + original + "`: " + archive_text(out.get()));
    }
  }
  if (archive_write_close(out.get()) < ARCHIVE_WARN) return make_error(archive_text(out.get()));
  return {};
}

Status install(std::span<const std::uint8_t> package, const Release& release,
               const fs::path& bundle, const InstallEnvironment& environment) {
  const Settings& settings = release.settings;
  if (Status verified = verify(package, release.signature, settings.pubkey, release.version,
                               settings.require_signed_version ? SignedVersionRule::Required
                                                               : SignedVersionRule::Optional);
      !verified) {
    return verified;
  }

  struct stat bundle_stat {};
  if (stat(bundle.c_str(), &bundle_stat) != 0) return make_error(os_error(errno));
  const auto work = work_directory(bundle_stat.st_dev, bundle, environment);
  if (!work) return make_error(std::string(kNotSameMount));

  remove_abandoned_work(*work);
  auto backup_dir = make_temp_directory(*work, kBackupPrefix);
  if (!backup_dir) return Error{backup_dir.error()};
  HeldDirectory backup_held(*backup_dir);
  auto new_dir = make_temp_directory(*work, kNewPrefix);
  if (!new_dir) {
    remove_tree(*backup_dir);
    return Error{new_dir.error()};
  }
  HeldDirectory new_held(*new_dir);
  // Both locks are free the moment they are taken: the directories are new.
  (void)backup_held.lock();
  (void)new_held.lock();
  auto remove_both = [&] {
    remove_tree(*new_dir);
    remove_tree(*backup_dir);
  };

  if (Status unpacked = unpack(package, *new_dir); !unpacked) {
    remove_both();
    return unpacked;
  }
  if (chmod(new_dir->c_str(), 0755) != 0) {
    const int e = errno;
    remove_both();
    return make_error(os_error(e));
  }

  const fs::path backup = *backup_dir / kBackupName;
  const auto& exchange = environment.exchange ? environment.exchange : exchange_directories;
  int failure = exchange(*new_dir, bundle);
  bool needs_admin = permission_denied(failure);
  if (failure != 0 && !needs_admin) {
    logging::debug(kLogTarget,
                   "cannot swap the app bundles (" + os_error(failure) + "), moving them instead");
    failure = rename_path(bundle, backup);
    if (failure == 0) {
      failure = rename_path(*new_dir, bundle);
      if (failure != 0) (void)rename_path(backup, bundle);
    }
    needs_admin = permission_denied(failure);
    if (failure != 0 && !needs_admin) {
      if (const auto left = recover(bundle, backup, environment.home)) {
        logging::error(kLogTarget, "failed to install the update: " + os_error(failure));
        remove_tree(*new_dir);
        if (*left != backup) remove_tree(*backup_dir);
        return make_error(std::string(kRestoreFailed) + left->string());
      }
      remove_both();
      return make_error(os_error(failure));
    }
  }
  if (needs_admin) {
    logging::debug(kLogTarget, "app installation needs admin privileges");
    const std::string command = admin_swap_command(bundle / kSwapHelper, *new_dir, bundle, backup);
    if (Status moved = run_as_administrator(environment.pkexec, command); !moved) {
      logging::error(kLogTarget, "failed to move the new app into place: " + moved.error());
      if (const auto left = recover(bundle, backup, environment.home)) {
        remove_tree(*new_dir);
        if (*left != backup) remove_tree(*backup_dir);
        return make_error(std::string(kRestoreFailed) + left->string());
      }
      remove_both();
      return make_error(std::string(kAdminMoveFailed));
    }
  }

  // Success: the bundle path holds the new version; the new directory, the old one.
  (void)utimensat(AT_FDCWD, bundle.c_str(), nullptr, 0);
  remove_both();
  return {};
}

}  // namespace parvell::update
