// Throughput of the logger: records from several threads through the real outputs (the
// standard output and the size-limited log file), printed beside the same lines written with
// one write(2) call per output each, measured in the same run.
//
// Usage: bench_logging [records] [threads] [stdout-target]
//   records 200000, threads 4, stdout-target /dev/null by default; a path of a regular file
//   sends the standard output there instead.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "logging/line_format.h"
#include "logging/log.h"
#include "logging/logger.h"

namespace {

using namespace parvell;
using Clock = std::chrono::steady_clock;

std::string message_for(int thread, int i) {
  return "update check " + std::to_string(thread) + "/" + std::to_string(i) +
         ": manifest fetched, version 1.4.2 available, downloading package";
}

// Runs `work(thread)` on `threads` threads at once and answers the seconds they took.
template <class Work>
double timed(int threads, Work work) {
  std::vector<std::thread> pool;
  auto start = Clock::now();
  for (int t = 0; t < threads; ++t) pool.emplace_back([&, t] { work(t); });
  for (auto& thread : pool) thread.join();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void write_all(int fd, const std::string& line) {
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n <= 0) std::abort();
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? std::atoi(argv[1]) : 200000;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 4;
  const std::string stdout_target = argc > 3 ? argv[3] : "/dev/null";
  const int per_thread = records / threads;
  const int total = per_thread * threads;

  char dir_template[] = "/tmp/parvell-bench-log-XXXXXX";
  if (!mkdtemp(dir_template)) return 1;
  const std::filesystem::path dir = dir_template;

  // Keep the terminal for the report; the records' standard output goes to the target.
  int report_fd = ::dup(STDOUT_FILENO);
  int target_fd = ::open(stdout_target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  if (target_fd < 0 || ::dup2(target_fd, STDOUT_FILENO) < 0) return 1;
  ::close(target_fd);

  if (auto setup = logging::setup_logger(dir / "logs", "Parvell.log"); !setup) {
    std::fprintf(stderr, "setup failed: %s\n", setup.error().c_str());
    return 1;
  }

  // The messages are made beforehand, so that the logger's figure is formatting and writing
  // alone; the baseline's lines are formatted beforehand too, so it measures the writes alone.
  std::vector<std::vector<std::string>> messages(threads);
  std::vector<std::vector<std::string>> lines(threads);
  const auto now = std::chrono::system_clock::now();
  for (int t = 0; t < threads; ++t) {
    for (int i = 0; i < per_thread; ++i) {
      logging::Record record;
      record.target = std::string(logging::kAppTarget);
      record.message = message_for(t, i);
      lines[t].push_back(logging::format_line(record, now));
      messages[t].push_back(std::move(record.message));
    }
  }
  int plain_file = ::open((dir / "plain.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (plain_file < 0) return 1;

  // Alternate the two so that both see the same machine load; keep the best of each.
  std::vector<double> logger_seconds, plain_seconds;
  for (int round = 0; round < 5; ++round) {
    plain_seconds.push_back(timed(threads, [&](int t) {
      for (const auto& line : lines[t]) {
        write_all(STDOUT_FILENO, line);
        write_all(plain_file, line);
      }
    }));
    ::ftruncate(plain_file, 0);
    logger_seconds.push_back(timed(threads, [&](int t) {
      for (const auto& message : messages[t]) logging::info(logging::kAppTarget, message);
    }));
  }
  // Records dropped by the filter cost one comparison.
  double dropped = timed(threads, [&](int t) {
    for (const auto& message : messages[t]) logging::debug(logging::kAppTarget, message);
  });
  ::close(plain_file);

  auto best = [](std::vector<double> v) { return *std::min_element(v.begin(), v.end()); };
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double logger_best = total / best(logger_seconds);
  const double plain_best = total / best(plain_seconds);
  const double logger_median = total / median(logger_seconds);
  const double plain_median = total / median(plain_seconds);

  std::string report;
  char buffer[512];
  std::snprintf(buffer, sizeof buffer,
                "logger: %d records from %d threads, stdout -> %s, log file limit %llu bytes\n",
                total, threads, stdout_target.c_str(),
                static_cast<unsigned long long>(logging::kLogSizeLimit));
  report += buffer;
  std::snprintf(buffer, sizeof buffer, "%-34s %14s %14s\n", "", "best rec/s", "median rec/s");
  report += buffer;
  std::snprintf(buffer, sizeof buffer, "%-34s %14.0f %14.0f\n", "logger (format + 2 outputs)",
                logger_best, logger_median);
  report += buffer;
  std::snprintf(buffer, sizeof buffer, "%-34s %14.0f %14.0f\n", "plain write(2) x2, preformatted",
                plain_best, plain_median);
  report += buffer;
  std::snprintf(buffer, sizeof buffer, "ratio logger / plain: best %.2f, median %.2f\n",
                logger_best / plain_best, logger_median / plain_median);
  report += buffer;
  const double ratio = logger_median / plain_median;
  std::snprintf(buffer, sizeof buffer,
                "goal, records per second against plain writes (medians): %.2f x against at least "
                "0.80 x: %s\n",
                ratio, ratio >= 0.8 ? "met" : "NOT met");
  report += buffer;
  std::snprintf(buffer, sizeof buffer, "debug records, dropped by the filter: %.0f rec/s\n",
                total / dropped);
  report += buffer;
  write_all(report_fd, report);

  std::filesystem::remove_all(dir);
  return 0;
}
