#include "logging/logger.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "logging/gathered_write.h"
#include "platform/base_directories.h"

namespace parvell::logging {
namespace {

// A thread's line buffer is given back after a line longer than this.
constexpr std::size_t kKeptLineCapacity = 64 * 1024;

// How a thread waits for the writer: a few busy rounds, then yielding its processor (to the
// writer, or to threads with lines to queue) for up to kYieldFor, then sleeping.
constexpr int kSpinRounds = 8;
constexpr auto kYieldFor = std::chrono::microseconds(500);

inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

Status status_of(int error) {
  if (error == 0) return {};
  return make_error(platform::error_text(error) + " (os error " + std::to_string(error) + ")");
}

Status write_all(int fd, std::string_view data) {
  return status_of(write_gathered(fd, std::span(&data, 1)).error);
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

void LineLogger::log(const Record& record) {
  write_record(record.level, record.target, record.message, &record);
}

void LineLogger::log_message(Level level, std::string_view target, std::string_view message) {
  write_record(level, target, message, nullptr);
}

void LineLogger::write_record(Level level, std::string_view target, std::string_view message,
                              const Record* record) {
  // One line buffer per thread, reused, so that a record costs no allocation.
  thread_local std::string line;
  line.clear();
  append_line(line, level, target, message, clock_());

  Waiting own{line};
  write_queued(own);

  auto report = [&](const std::string& error) {
    if (record) return report_failure(*record, error);
    Record built;
    built.level = level;
    built.target = std::string(target);
    built.message = std::string(message);
    report_failure(built, error);
  };
  if (!own.stdout_status) report(own.stdout_status.error());
  if (!own.file_status) report(own.file_status.error());
  if (line.capacity() > kKeptLineCapacity) line = std::string();
}

// Queues the line and returns once it is written, by this thread or by the one writing when it
// came. A wait usually lasts one or two system calls, and waking a sleeping thread costs more
// than that, so a waiting thread sleeps only after a long wait (a blocked standard output).
void LineLogger::write_queued(Waiting& own) {
  own.next = queue_.load(std::memory_order_relaxed);
  while (!queue_.compare_exchange_weak(own.next, &own, std::memory_order_release,
                                       std::memory_order_relaxed)) {
  }
  std::chrono::steady_clock::time_point yield_until;
  for (int round = 0;; ++round) {
    if (own.written.load(std::memory_order_acquire)) return;
    if (!writing_.load(std::memory_order_relaxed) &&
        !writing_.exchange(true, std::memory_order_acquire)) {
      // Released however write_batch ends.
      struct Release {
        LineLogger* self;
        ~Release() {
          self->writing_.store(false, std::memory_order_seq_cst);
          if (self->sleepers_.load(std::memory_order_seq_cst) > 0) self->writing_.notify_all();
        }
      } release{this};
      write_batch();
      continue;
    }
    if (round < kSpinRounds) {
      spin_pause();
      continue;
    }
    auto now = std::chrono::steady_clock::now();
    if (round == kSpinRounds) yield_until = now + kYieldFor;
    if (now < yield_until) {
      std::this_thread::yield();
      continue;
    }
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    writing_.wait(true, std::memory_order_seq_cst);
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
  }
}

// Takes every queued line and writes them, oldest first, to the standard output and then to
// the file, in groups of up to kGroup lines. Only the thread holding writing_ runs it. It
// allocates nothing, and whatever happens every taken line is marked written, so that no thread
// waits for ever.
void LineLogger::write_batch() {
  Waiting* oldest = nullptr;
  for (Waiting* w = queue_.exchange(nullptr, std::memory_order_acquire); w;) {
    Waiting* older = w->next;
    w->next = oldest;
    oldest = w;
    w = older;
  }
  std::array<Waiting*, kGroup> group;
  std::size_t count = 0;
  // The last touch of each line: its thread may return as soon as it sees it written.
  auto release_group = [&] {
    for (std::size_t i = 0; i < count; ++i)
      group[i]->written.store(true, std::memory_order_release);
    count = 0;
  };
  try {
    while (oldest) {
      std::array<std::string_view, kGroup> lines;
      for (; oldest && count < kGroup; oldest = oldest->next, ++count) {
        group[count] = oldest;
        lines[count] = oldest->line;
      }
      write_group(std::span(group.data(), count), std::span(lines.data(), count));
      release_group();
    }
  } catch (...) {
    release_group();
    while (oldest) {
      Waiting* next = oldest->next;  // read first: once written, the line may be gone
      oldest->written.store(true, std::memory_order_release);
      oldest = next;
    }
    throw;
  }
}

void LineLogger::write_group(std::span<Waiting* const> group,
                             std::span<const std::string_view> lines) {
  GatheredWrite outcome = write_gathered(stdout_fd_, lines);
  std::size_t stopped = outcome.error == 0 ? lines.size() : line_at(lines, outcome.written);
  if (stopped < group.size()) {
    // The line it stopped in is lost to the standard output; the ones after it are tried alone.
    group[stopped]->stdout_status = status_of(outcome.error);
    for (std::size_t i = stopped + 1; i < group.size(); ++i)
      group[i]->stdout_status = write_all(stdout_fd_, lines[i]);
  }
  // write_lines sets every result it is given.
  auto results = std::span(file_results_.data(), lines.size());
  file_->write_lines(lines, results);
  for (std::size_t i = 0; i < group.size(); ++i) group[i]->file_status = std::move(results[i]);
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
  PARVELL_RETURN_IF_ERROR(sink);
  return std::make_shared<LineLogger>(std::move(*sink), setup.clock, setup.stdout_fd,
                                      setup.stderr_fd);
}

Status setup_logger(const LogSetup& setup) {
  auto logger = open_log_outputs(setup);
  PARVELL_RETURN_IF_ERROR(logger);
  return install(std::move(*logger), kLevelFilter);
}

Status setup_logger(const std::filesystem::path& directory, std::string_view file_name) {
  LogSetup setup;
  setup.directory = directory;
  setup.file_name = std::string(file_name);
  return setup_logger(setup);
}

Status setup_app_logger(std::string_view identifier, std::string_view product_name) {
  auto directory =
      platform::app_state_directory(identifier, platform::process_directory_environment());
  PARVELL_RETURN_IF_ERROR(directory);
  return setup_logger(*directory, log_file_name(product_name));
}

}  // namespace parvell::logging
