// Unpacks release packages with libarchive (its tar reader and disk writer) and zlib, and
// checks and flushes what was unpacked.
#include "update/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <vector>

#include "common/semver.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/system.h"
#include "update/bundle.h"

namespace parvell::update {

namespace fs = std::filesystem;

namespace {

std::string os_error(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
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
    std::error_code error;
    const auto type = fs::symlink_status(at, error).type();
    if (error) return false;
    const bool last = std::next(it) == rel.end();
    if (last ? type != fs::file_type::regular : type != fs::file_type::directory) return false;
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

// The reader's or writer's text, with what the system said when a system call failed ("Write
// failed: No space left on device").
std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  std::string out = text != nullptr ? text : "unknown archive error";
  if (const int error = archive_errno(a);
      error > 0 && out.find(std::strerror(error)) == std::string::npos) {
    out += std::string(": ") + std::strerror(error);
  }
  return out;
}

Status copy_data(archive* in, archive* out) {
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int rc = archive_read_data_block(in, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) return {};
    if (rc < ARCHIVE_WARN) return make_error(archive_text(in));
    // A short write (a full disk, a quota, an I/O error) comes back as a warning; the file
    // would be left with a hole where the data should be.
    if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) {
      return make_error(archive_text(out));
    }
  }
}

// Whether a symbolic link at `link_path` (relative to the tree's root) pointing to `target`
// resolves, by its text, to a place inside the tree. The link's own directory is where a
// relative target starts.
bool link_stays_inside(std::string_view link_path, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  // The directories above the link, as a depth.
  long depth = static_cast<long>(std::count(link_path.begin(), link_path.end(), '/'));
  while (!target.empty()) {
    const std::size_t slash = target.find('/');
    const std::string_view part = target.substr(0, slash);
    target = slash == std::string_view::npos ? std::string_view() : target.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    depth += part == ".." ? -1 : 1;
    if (depth < 0) return false;
  }
  return true;
}

// Whether the symbolic link at `link_path` (relative to `root`) pointing to `target` leads to a
// place inside `root` when it is followed through the links that the tree holds: each component
// that is a link in the tree is replaced by its own target before the next one is taken, as the
// kernel does. A target that is absolute, climbs above the root at any step, or passes through
// more links than the kernel follows, leads out.
bool link_resolves_inside(const fs::path& root, std::string_view link_path,
                          std::string_view target) {
  constexpr int kMostLinks = 40;
  std::vector<std::string> at;  // the components below the root reached so far
  for (std::string_view rest = link_path; !rest.empty();) {
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) break;  // the last component is the link itself
    const std::string_view part = rest.substr(0, slash);
    if (!part.empty() && part != ".") at.emplace_back(part);
    rest = rest.substr(slash + 1);
  }
  std::deque<std::string> pending;
  auto push_front_parts = [&pending](std::string_view text) {
    std::vector<std::string> parts;
    while (!text.empty()) {
      const std::size_t slash = text.find('/');
      parts.emplace_back(text.substr(0, slash));
      text = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
    }
    pending.insert(pending.begin(), parts.begin(), parts.end());
  };
  if (target.empty() || target.front() == '/') return false;
  push_front_parts(target);
  int followed = 0;
  while (!pending.empty()) {
    const std::string part = std::move(pending.front());
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    at.push_back(part);
    fs::path here = root;
    for (const std::string& p : at) here /= p;
    std::error_code error;
    if (fs::symlink_status(here, error).type() != fs::file_type::symlink || error) continue;
    if (++followed > kMostLinks) return false;
    const fs::path next = fs::read_symlink(here, error);
    if (error || next.empty() || next.is_absolute()) return false;
    at.pop_back();
    push_front_parts(next.string());
  }
  return true;
}

// Every symbolic link below `root` (the tree as unpacked, so that a link made later in the
// archive cannot turn an earlier one outwards) leads inside it.
Status check_links_inside(const fs::path& root) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_symlink(error)) continue;
    const std::string relative = it->path().lexically_relative(root).string();
    const fs::path target = fs::read_symlink(it->path(), error);
    if (error || !link_resolves_inside(root, relative, target.string())) {
      return make_error("refused to unpack `" + relative +
                        "`: its symbolic link leads outside the update");
    }
  }
  if (error) return make_error("could not read the unpacked update: " + error.message());
  return {};
}

}  // namespace

unsigned normalised_mode(unsigned recorded, bool directory) {
  unsigned mode = (recorded & 0777) | 0600;
  if (directory || (mode & 0111) != 0) mode |= 0100;
  return mode & ~022u;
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
    if (type == AE_IFLNK && link == nullptr) {
      const char* target = archive_entry_symlink(entry);
      if (target == nullptr || !link_stays_inside(*relative, target) ||
          !link_resolves_inside(root, *relative, target)) {
        return make_error("refused to unpack `" + original + "`: its symbolic link to `" +
                          (target != nullptr ? target : "") + "` leads outside the update");
      }
    }
    archive_entry_set_pathname(entry, (root / *relative).c_str());
    archive_entry_set_perm(
        entry, static_cast<mode_t>(normalised_mode(archive_entry_perm(entry), type == AE_IFDIR)));

    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) {
      return make_error("could not unpack `" + original + "`: " + archive_text(out.get()));
    }
    if (link == nullptr && type == AE_IFREG && archive_entry_size(entry) > 0) {
      if (Status copied = copy_data(in.get(), out.get()); !copied) {
        return make_error("could not unpack `" + original + "`: " + copied.error());
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
      return make_error("could not unpack `" + original + "`: " + archive_text(out.get()));
    }
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) return make_error(archive_text(out.get()));
  return check_links_inside(root);
}

namespace {

Status flush_path(const fs::path& path, bool directory) {
  int error = 0;
  platform::OwnedFd fd = platform::open_read_only(path, error, directory);
  if (!fd) return make_error("could not open " + path.string() + ": " + os_error(error));
  if (int failed = platform::flush(fd.get()); failed != 0) {
    return make_error("could not write " + path.string() + " to disk: " + os_error(failed));
  }
  return {};
}

}  // namespace

Status flush_directory(const fs::path& directory) {
  return flush_path(directory, true);
}

Status set_bundle_mode(const fs::path& root) {
  std::error_code error;
  fs::permissions(root, fs::perms(0755), fs::perm_options::replace, error);
  if (error) return make_error(os_error(error.value()));
  return {};
}

Status flush_tree(const fs::path& root) {
  // One flush of the whole file system, where an fsync of each file would commit the journal
  // once per file (more than twice the time of the unpacking itself for a bundle of a few
  // hundred files).
  return platform::flush_file_system(root);
}

bool remove_tree(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  if (!fs::exists(fs::symlink_status(path, error))) return true;
  // A directory without write or search permission (as an older release could leave one):
  // open every directory up for its owner, then try again.
  auto open_up = [](const fs::path& directory) {
    std::error_code ignored;
    if (fs::symlink_status(directory, ignored).type() == fs::file_type::directory) {
      fs::permissions(directory, fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  };
  if (fs::symlink_status(path, error).type() == fs::file_type::directory) {
    open_up(path);
    for (auto it = fs::recursive_directory_iterator(path, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (it->is_directory(error) && !it->is_symlink(error)) open_up(it->path());
    }
  }
  fs::remove_all(path, error);
  return !fs::exists(fs::symlink_status(path, error));
}

Result<BundleMarker> read_bundle_marker(const fs::path& bundle) {
  const fs::path path = bundle / kBundleMarker;
  int error = 0;
  platform::OwnedFd fd = platform::open_read_only(path, error);
  if (!fd) return make_error("it has no marker file " + std::string(kBundleMarker));
  const std::string text = platform::read_whole(fd.get(), 64 * 1024).value_or(std::string());
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object() || !json.contains("identifier") ||
      !json.contains("version") || !json["identifier"].is_string() ||
      !json["version"].is_string()) {
    return make_error("its marker file " + std::string(kBundleMarker) +
                      " does not name an identifier and a version");
  }
  return BundleMarker{json["identifier"].get<std::string>(), json["version"].get<std::string>()};
}

namespace {

bool same_version(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view v) {
    while (!v.empty() && v.front() == 'v') v.remove_prefix(1);
    return v;
  };
  auto pa = SemVer::parse(strip(a));
  auto pb = SemVer::parse(strip(b));
  if (pa && pb) return *pa == *pb;
  return a == b;
}

Status check_executable(const fs::path& path) {
  const std::string name(kBundleExecutable);
  switch (platform::check_program(path)) {
    case platform::ProgramCheck::Missing:
      return make_error("it has no program " + name);
    case platform::ProgramCheck::NotAFile:
      return make_error("its program " + name + " is not a file");
    case platform::ProgramCheck::NotExecutable:
      return make_error("its program " + name + " is not executable");
    case platform::ProgramCheck::NotAProgram:
      return make_error("its program " + name + " is not a program for this system");
    case platform::ProgramCheck::OtherMachine:
      return make_error("its program " + name + " is built for another kind of computer");
    case platform::ProgramCheck::Runs:
      break;
  }
  return {};
}

}  // namespace

Status check_bundle_content(const fs::path& root, std::string_view identifier,
                            std::string_view version) {
  const std::string refused = "the update is not a release of this program: ";
  auto marker = read_bundle_marker(root);
  if (!marker) return make_error(refused + marker.error());
  if (marker->identifier != identifier) {
    return make_error(refused + "it is for " + marker->identifier + ", not " +
                      std::string(identifier));
  }
  if (!same_version(marker->version, version)) {
    return make_error(refused + "it holds version " + marker->version + ", not the announced " +
                      std::string(version));
  }
  if (Status runnable = check_executable(root / kBundleExecutable); !runnable) {
    return make_error(refused + runnable.error());
  }
  return {};
}

}  // namespace parvell::update
