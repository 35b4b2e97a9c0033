#include "logging/log.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace parvell::logging {
namespace {

// The filter and the logger are read without a lock on every record. The installed logger is
// owned by owner() and stays for the life of the process; only unit tests replace it, and a
// replaced logger is kept alive too.
std::atomic<int> g_max_level{0};
std::atomic<Logger*> g_logger{nullptr};
std::mutex g_mutex;  // serialises installation

// Never destroyed: threads still running at exit may log while static objects are destroyed.
std::shared_ptr<Logger>& owner() {
  static auto* held = new std::shared_ptr<Logger>();
  return *held;
}

Logger* current() {
  return g_logger.load(std::memory_order_acquire);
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
  if (owner())
    return make_error("attempted to set a logger after the logging system was already initialized");
  owner() = std::move(logger);
  g_logger.store(owner().get(), std::memory_order_release);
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
  if (auto logger = current()) logger->log_message(level, target, message);
}

void Logger::log_message(Level level, std::string_view target, std::string_view message) {
  Record record;
  record.level = level;
  record.target = std::string(target);
  record.message = std::string(message);
  log(record);
}

namespace testing {
Installed replace(std::shared_ptr<Logger> logger, Level max_level) {
  std::lock_guard lock(g_mutex);
  // A thread may still be inside the displaced logger; keep every one alive until exit.
  static auto* displaced = new std::vector<std::shared_ptr<Logger>>();
  if (owner()) displaced->push_back(owner());
  Installed previous{std::move(owner()), static_cast<Level>(g_max_level.load())};
  owner() = std::move(logger);
  g_logger.store(owner().get(), std::memory_order_release);
  g_max_level.store(static_cast<int>(max_level), std::memory_order_release);
  return previous;
}
}  // namespace testing

}  // namespace parvell::logging
