#include "logging/log_facility.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "logging/app_dirs.h"

namespace parvell::logging {
namespace {

// Writes all of `data`; a short write to a pipe or terminal continues where it stopped.
Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      return make_error(std::string(std::strerror(err)) + " (os error " + std::to_string(err) +
                        ")");
    }
    if (n == 0) return make_error("no bytes written");
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::string log_file_name(std::string_view product_name) {
  return std::string(product_name) + ".log";
}

LineLogger::LineLogger(std::unique_ptr<LogFileSink> file, Clock clock, int stdout_fd, int stderr_fd)
    : file_(std::move(file)),
      clock_(std::move(clock)),
      stdout_fd_(stdout_fd),
      stderr_fd_(stderr_fd) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

Status LineLogger::write_stdout(std::string_view line) {
  std::lock_guard lock(stdout_mutex_);
  return write_all(stdout_fd_, line);
}

void LineLogger::log(const Record& record) {
  std::string line = format_line(record, clock_());
  if (auto written = write_stdout(line); !written) report_failure(record, written.error());
  if (auto written = file_->write_line(line); !written) report_failure(record, written.error());
}

void LineLogger::report_failure(const Record& record, const std::string& error) {
  std::string text = "Error performing logging.\n\tattempted to log: ";
  text += record.message;
  text += "\n\trecord: ";
  text += describe_record(record);
  text += "\n\tlogging error: ";
  text += error;
  std::lock_guard lock(stderr_mutex_);
  (void)write_all(stderr_fd_, text);
}

Result<std::shared_ptr<LineLogger>> open_log_outputs(const LogSetup& setup) {
  std::error_code ec;
  std::filesystem::create_directories(setup.directory, ec);
  if (ec) {
    return make_error("cannot create log directory " + setup.directory.string() + ": " +
                      ec.message());
  }
  auto sink = LogFileSink::open(setup.directory / setup.file_name, setup.size_limit);
  if (!sink) return Error{sink.error()};
  return std::make_shared<LineLogger>(std::move(*sink), setup.clock, setup.stdout_fd,
                                      setup.stderr_fd);
}

Status setup_log_facility(const LogSetup& setup) {
  auto logger = open_log_outputs(setup);
  if (!logger) return Error{logger.error()};
  return install(std::move(*logger), kLevelFilter);
}

Status setup_log_facility(const std::filesystem::path& directory, std::string_view file_name) {
  LogSetup setup;
  setup.directory = directory;
  setup.file_name = std::string(file_name);
  return setup_log_facility(setup);
}

Status setup_app_log_facility(std::string_view identifier, std::string_view product_name) {
  auto directory = app_state_directory(identifier);
  if (!directory) return Error{directory.error()};
  return setup_log_facility(*directory, log_file_name(product_name));
}

}  // namespace parvell::logging
