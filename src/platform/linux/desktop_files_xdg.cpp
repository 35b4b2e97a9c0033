// Keeps the freedesktop.org desktop entry, hicolor icons and AppStream metadata of a per-user
// install in step with its bundle.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>

#include "platform/desktop_files.h"

namespace parvell::platform {
namespace {

namespace fs = std::filesystem;

// Far above any real entry, metadata file or icon of the program.
constexpr std::size_t kMaxFile = std::size_t{4} << 20;

// A regular file's bytes, read without following a symbolic link; nullopt when it is missing,
// not a regular file, or larger than kMaxFile.
std::optional<std::string> read_regular(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  std::optional<std::string> out;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      static_cast<std::size_t>(status.st_size) <= kMaxFile) {
    std::string bytes;
    char buffer[16384];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
      bytes.append(buffer, static_cast<std::size_t>(got));
      if (bytes.size() > kMaxFile) break;
    }
    if (got == 0 && bytes.size() <= kMaxFile) out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

// Writes `bytes` to a new file beside `target` and renames it over `target`, so that a reader
// never sees half a file and a link at `target` is replaced, not followed.
Status replace_file(const fs::path& target, const std::string& bytes) {
  fs::path temporary = target;
  temporary += ".new-" + std::to_string(::getpid());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0)
    return make_error("cannot write " + temporary.string() + ": " +
                      std::system_category().message(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
  }
  bool ok = done == bytes.size() && ::fchmod(fd, 0644) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temporary.c_str(), target.c_str()) != 0) {
    std::string why = std::system_category().message(errno);
    ::unlink(temporary.c_str());
    return make_error("cannot replace " + target.string() + ": " + why);
  }
  return {};
}

// The bundle's entry with its Exec line taken from the installed one (which names the installed
// program as the installer wrote it).
std::string entry_for_install(const std::string& bundle_entry, const std::string& exec_line) {
  std::string out;
  std::size_t start = 0;
  while (start < bundle_entry.size()) {
    std::size_t end = bundle_entry.find('\n', start);
    std::size_t next = end == std::string::npos ? bundle_entry.size() : end + 1;
    std::string_view line(bundle_entry.data() + start, next - start);
    if (line.starts_with("Exec=")) {
      out += exec_line;
      out += '\n';
    } else {
      out += line;
    }
    start = next;
  }
  return out;
}

// The installed entry's Exec line when it starts this bundle's program; nullopt otherwise.
std::optional<std::string> our_exec_line(const std::string& entry, const std::string& expected) {
  std::size_t start = 0;
  while (start < entry.size()) {
    std::size_t end = entry.find('\n', start);
    if (end == std::string::npos) end = entry.size();
    std::string_view line(entry.data() + start, end - start);
    if (line.starts_with("Exec=")) {
      std::string_view rest = line.substr(5);
      if (rest.starts_with(expected) &&
          (rest.size() == expected.size() || rest[expected.size()] == ' ')) {
        return std::string(line);
      }
      return std::nullopt;
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<fs::path>> refresh_desktop_files(const fs::path& bundle,
                                                    std::string_view identifier,
                                                    const DesktopFileDirectories& directories) {
  std::vector<fs::path> rewritten;
  const std::string id(identifier);
  const fs::path shared = bundle / "share";
  const std::string exec = desktop_exec_argument((bundle / "parvell-desktop").string());

  auto bundle_entry = read_regular(shared / "applications" / (id + ".desktop"));
  if (!bundle_entry) return rewritten;
  const fs::path entry_path = directories.data_home / "applications" / (id + ".desktop");
  auto installed_entry = read_regular(entry_path);
  if (!installed_entry) return rewritten;
  auto exec_line = our_exec_line(*installed_entry, exec);
  // Not an install of this bundle (another copy, a distribution package, the user's own entry).
  if (!exec_line) return rewritten;

  auto update = [&](const fs::path& target, const std::string& wanted) -> Status {
    auto current = read_regular(target);
    if (current == wanted) return {};
    if (Status s = replace_file(target, wanted); !s) return s;
    rewritten.push_back(target);
    return {};
  };

  if (Status s = update(entry_path, entry_for_install(*bundle_entry, *exec_line)); !s) {
    return Error{s.error()};
  }
  // The autostart entry exists only when the user asked for it; it follows the same rules.
  const fs::path autostart = directories.config_home / "autostart" / (id + ".desktop");
  if (auto installed = read_regular(autostart)) {
    if (auto line = our_exec_line(*installed, exec)) {
      if (Status s = update(autostart, entry_for_install(*bundle_entry, *line)); !s) {
        return Error{s.error()};
      }
    }
  }
  if (auto metainfo = read_regular(shared / "metainfo" / (id + ".metainfo.xml"))) {
    fs::path target = directories.data_home / "metainfo" / (id + ".metainfo.xml");
    std::error_code ignored;
    fs::create_directories(target.parent_path(), ignored);
    if (Status s = update(target, *metainfo); !s) return Error{s.error()};
  }
  const fs::path hicolor = shared / "icons" / "hicolor";
  bool icons_changed = false;
  std::error_code error;
  for (fs::directory_iterator it(hicolor, error), end; !error && it != end; it.increment(error)) {
    fs::path icon = it->path() / "apps" / (id + ".png");
    auto bytes = read_regular(icon);
    if (!bytes) continue;
    fs::path target = directories.data_home / "icons" / "hicolor" / it->path().filename() / "apps" /
                      (id + ".png");
    std::error_code ignored;
    fs::create_directories(target.parent_path(), ignored);
    std::size_t before = rewritten.size();
    if (Status s = update(target, *bytes); !s) return Error{s.error()};
    icons_changed = icons_changed || rewritten.size() != before;
  }
  // Icon theme caches notice a change by the theme directory's time.
  if (icons_changed) {
    std::error_code ignored;
    fs::last_write_time(directories.data_home / "icons" / "hicolor",
                        fs::file_time_type::clock::now(), ignored);
  }
  return rewritten;
}

}  // namespace parvell::platform
