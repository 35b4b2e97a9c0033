#include "window_state/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

namespace parvell::window_state {
namespace {

Error os_error(std::string_view what, const std::filesystem::path& path, int err) {
  return make_error(std::string(what) + " " + path.string() + ": " + std::strerror(err) +
                    " (os error " + std::to_string(err) + ")");
}

// New files are hidden, as the window-state file itself is.
std::string temporary_prefix(const std::filesystem::path& target) {
  std::string name = target.filename().string();
  return (name.starts_with('.') ? name : "." + name) + ".";
}

// A name no other writer uses: the process id tells processes apart, the counter and random
// part tell threads and earlier leftovers apart; O_EXCL settles any remaining clash.
std::filesystem::path temporary_name(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 random{std::random_device{}()};
  std::string name = temporary_prefix(target) + std::to_string(::getpid()) + "." +
                     std::to_string(counter.fetch_add(1)) + "." +
                     std::to_string(random() % 100000) + ".tmp";
  return target.parent_path() / name;
}

Status write_all(int fd, std::string_view data, const std::filesystem::path& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error("cannot write", path, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Status replace_file_atomically(const std::filesystem::path& target, std::string_view contents) {
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = temporary_name(target);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return os_error("cannot create", temp, errno);
  }
  if (fd < 0) return os_error("cannot create", temp, EEXIST);

  Status status = write_all(fd, contents, temp);
  if (status && ::fsync(fd) != 0) status = os_error("cannot flush", temp, errno);
  if (::close(fd) != 0 && status) status = os_error("cannot close", temp, errno);
  if (status && ::rename(temp.c_str(), target.c_str()) != 0) {
    status = os_error("cannot replace", target, errno);
  }
  if (!status) {
    ::unlink(temp.c_str());
    return status;
  }

  // The rename is durable only once the directory entry is on the disk. The new contents are
  // in place whatever this answers, so a failure here is not reported.
  std::filesystem::path dir = target.parent_path().empty() ? "." : target.parent_path();
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

void remove_stale_temporaries(const std::filesystem::path& target) {
  const std::string prefix = temporary_prefix(target);
  std::error_code ec;
  std::filesystem::directory_iterator it(
      target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path(), ec);
  if (ec) return;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
    // The name goes on with the writer's process id.
    std::size_t end = name.find('.', prefix.size());
    if (end == std::string::npos) continue;
    pid_t pid = 0;
    try {
      pid = static_cast<pid_t>(std::stol(name.substr(prefix.size(), end - prefix.size())));
    } catch (const std::exception&) {
      continue;
    }
    if (pid <= 0 || pid == ::getpid()) continue;
    if (::kill(pid, 0) != 0 && errno == ESRCH) {
      std::error_code ignored;
      std::filesystem::remove(entry.path(), ignored);
    }
  }
}

}  // namespace parvell::window_state
