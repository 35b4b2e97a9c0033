#include "logging/log.h"

#include <atomic>
#include <mutex>

namespace parvell::logging {
namespace {

// The filter is read without a lock on every record; the logger pointer is swapped only at
// installation (and by tests), so a shared_ptr copy under a mutex is enough.
std::atomic<int> g_max_level{0};
std::mutex g_mutex;
std::shared_ptr<Logger> g_logger;

std::shared_ptr<Logger> current() {
  std::lock_guard lock(g_mutex);
  return g_logger;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "INFO";
}

Status install(std::shared_ptr<Logger> logger, Level max_level) {
  std::lock_guard lock(g_mutex);
  if (g_logger)
    return make_error("attempted to set a logger after the logging system was already initialized");
  g_logger = std::move(logger);
  g_max_level.store(static_cast<int>(max_level), std::memory_order_release);
  return {};
}

bool enabled(Level level) {
  return static_cast<int>(level) <= g_max_level.load(std::memory_order_acquire);
}

void emit(Record record) {
  if (!enabled(record.level)) return;
  if (auto logger = current()) logger->log(record);
}

void emit(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  if (auto logger = current()) {
    Record record;
    record.level = level;
    record.target = std::string(target);
    record.message = std::string(message);
    logger->log(record);
  }
}

namespace testing {
Installed replace(std::shared_ptr<Logger> logger, Level max_level) {
  std::lock_guard lock(g_mutex);
  Installed previous{std::move(g_logger), static_cast<Level>(g_max_level.load())};
  g_logger = std::move(logger);
  g_max_level.store(static_cast<int>(max_level), std::memory_order_release);
  return previous;
}
}  // namespace testing

}  // namespace parvell::logging
