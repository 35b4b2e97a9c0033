#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <csignal>
#include <future>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "logging/file_sink.h"
#include "logging/gathered_write.h"
#include "logging/logger.h"
#include "test_support.h"

namespace parvell::logging {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// A line of exactly `n` bytes, terminator included.
std::string line_of(std::size_t n, char fill = 'x') {
  std::string line(n - 1, fill);
  line.push_back('\n');
  return line;
}

Record info(std::string message) {
  Record record;
  record.level = Level::Info;
  record.target = "parvell_desktop_lib";
  record.message = std::move(message);
  return record;
}

// A file descriptor that is closed when the test ends.
struct Fd {
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string drain(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

TEST(LogSetup, FirstStartCreatesTheDirectoryAndAnEmptyFile) {
  TempDir home;
  LogSetup setup;
  setup.directory = home.path() / ".local" / "state" / "net.parvell.desktop";
  setup.file_name = log_file_name("Parvell");
  auto logger = open_log_outputs(setup);
  ASSERT_TRUE(logger) << logger.error();
  auto file = setup.directory / "Parvell.log";
  ASSERT_TRUE(std::filesystem::is_regular_file(file));
  EXPECT_EQ(std::filesystem::file_size(file), 0u);
}

TEST(LogSetup, AnExistingFileIsAppendedToAndOneAtTheLimitIsStartedAnew) {
  struct Case {
    std::size_t existing;
    std::size_t size_after_setup;
  };
  for (Case c : {Case{0, 0}, Case{39999, 39999}, Case{40000, 0}, Case{52000, 0}}) {
    TempDir dir;
    write_file(dir.path() / "Parvell.log", std::string(c.existing, 'o'));
    auto sink = LogFileSink::open(dir.path() / "Parvell.log");
    ASSERT_TRUE(sink) << sink.error();
    EXPECT_EQ((*sink)->current_size(), c.size_after_setup) << c.existing;
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "Parvell.log"), c.size_after_setup);
  }
}

TEST(LogSetup, FailsWhenTheDirectoryOrFileCannotBeMade) {
  TempDir dir;
  write_file(dir.path() / "plain-file", "not a directory");
  std::filesystem::create_directories(dir.path() / "logs" / "Parvell.log");

  struct Case {
    std::filesystem::path directory;
    const char* expected;
  };
  const Case cases[] = {
      // The log directory would have to be made inside a regular file.
      {dir.path() / "plain-file" / "net.parvell.desktop", "cannot create log directory"},
      // The log file's name is taken by a directory.
      {dir.path() / "logs", "cannot open log file"},
  };
  for (const auto& c : cases) {
    LogSetup setup;
    setup.directory = c.directory;
    setup.file_name = "Parvell.log";
    auto logger = open_log_outputs(setup);
    ASSERT_FALSE(logger) << c.directory;
    EXPECT_NE(logger.error().find(c.expected), std::string::npos) << logger.error();
  }
  if (geteuid() != 0) {
    // Permission bits only stop an unprivileged user.
    std::filesystem::create_directories(dir.path() / "locked");
    std::filesystem::permissions(dir.path() / "locked", std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_exec);
    LogSetup setup;
    setup.directory = dir.path() / "locked" / "sub";
    setup.file_name = "Parvell.log";
    EXPECT_FALSE(open_log_outputs(setup));
  }
}

TEST(LogFileSink, ALineThatWouldPassTheLimitStartsANewFileHoldingOnlyThatLine) {
  TempDir dir;
  auto path = dir.path() / "Parvell.log";
  write_file(path, std::string(39990, 'o'));
  auto sink = LogFileSink::open(path);
  ASSERT_TRUE(sink);
  auto line = line_of(20, 'n');
  ASSERT_TRUE((*sink)->write_line(line));
  EXPECT_EQ(read_file(path), line);
  EXPECT_EQ((*sink)->current_size(), 20u);
}

TEST(LogFileSink, ALineReachingTheLimitExactlyIsKeptAndTheNextStartsAnew) {
  TempDir dir;
  auto path = dir.path() / "Parvell.log";
  write_file(path, std::string(39980, 'o'));
  auto sink = LogFileSink::open(path);
  ASSERT_TRUE(sink);
  ASSERT_TRUE((*sink)->write_line(line_of(20, 'a')));
  EXPECT_EQ(std::filesystem::file_size(path), 40000u);
  EXPECT_EQ(read_file(path), std::string(39980, 'o') + line_of(20, 'a'));

  ASSERT_TRUE((*sink)->write_line(line_of(5, 'b')));
  EXPECT_EQ(read_file(path), line_of(5, 'b'));
}

TEST(LogFileSink, AnOversizedLineGoesWholeIntoAnEmptyFile) {
  TempDir dir;
  auto path = dir.path() / "Parvell.log";
  auto sink = LogFileSink::open(path);
  ASSERT_TRUE(sink);
  auto huge = line_of(45000, 'h');
  ASSERT_TRUE((*sink)->write_line(huge));
  EXPECT_EQ(read_file(path), huge);
  ASSERT_TRUE((*sink)->write_line(line_of(10, 'c')));
  EXPECT_EQ(read_file(path), line_of(10, 'c'));
}

TEST(LogFileSink, TheLimitActionCopesWithAFileAlreadyDeleted) {
  TempDir dir;
  auto path = dir.path() / "Parvell.log";
  auto sink = LogFileSink::open(path, 100);
  ASSERT_TRUE(sink);
  ASSERT_TRUE((*sink)->write_line(line_of(60)));
  std::filesystem::remove(path);
  ASSERT_TRUE((*sink)->write_line(line_of(60, 'z')));
  // The second line passed the limit; deleting the missing file is no failure, and the new
  // file is made at the same path.
  EXPECT_EQ(read_file(path), line_of(60, 'z'));
}

TEST(LogFileSink, LinesHandedOverTogetherEndAsIfWrittenOneByOne) {
  // The same lines go to two sinks, one line at a time and in random groups; after every group
  // both files and both counted sizes must agree. Lengths straddle the limit, so groups cross it,
  // reach it exactly, and carry lines longer than it.
  TempDir dir;
  auto one_path = dir.path() / "one.log";
  auto grouped_path = dir.path() / "grouped.log";
  auto one = LogFileSink::open(one_path, 100);
  auto grouped = LogFileSink::open(grouped_path, 100);
  ASSERT_TRUE(one && grouped);

  std::mt19937 random(20261216);
  std::uniform_int_distribution<std::size_t> length(1, 130);
  std::uniform_int_distribution<std::size_t> group_size(1, 9);
  for (int group = 0; group < 400; ++group) {
    std::vector<std::string> texts;
    for (std::size_t n = group_size(random); n > 0; --n)
      texts.push_back(line_of(length(random), static_cast<char>('a' + group % 26)));
    std::vector<std::string_view> lines(texts.begin(), texts.end());
    std::vector<Status> results(lines.size(), make_error("not written"));
    (*grouped)->write_lines(lines, results);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      ASSERT_TRUE((*one)->write_line(lines[i]));
      ASSERT_TRUE(results[i]) << results[i].error();
    }
    ASSERT_EQ(read_file(grouped_path), read_file(one_path)) << "group " << group;
    ASSERT_EQ((*grouped)->current_size(), (*one)->current_size());
    ASSERT_LE(read_file(grouped_path).size(), std::max<std::size_t>(100, lines.back().size()));
  }
}

TEST(LineLogger, WritesTheSameLineToStdoutThenTheFile) {
  TempDir dir;
  Fd out(::open((dir.path() / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
  LogSetup setup;
  setup.directory = dir.path() / "logs";
  setup.file_name = "Parvell.log";
  setup.stdout_fd = out.fd;
  setup.clock = [] {
    return std::chrono::sys_days{std::chrono::year{2025} / 3 / 7} + std::chrono::hours{9} +
           std::chrono::minutes{5} + std::chrono::seconds{2};
  };
  auto logger = open_log_outputs(setup);
  ASSERT_TRUE(logger);
  (*logger)->log(info("up to date"));
  const std::string expected = "[2025-03-07][09:05:02][parvell_desktop_lib][INFO] up to date\n";
  EXPECT_EQ(read_file(dir.path() / "stdout"), expected);
  EXPECT_EQ(read_file(dir.path() / "logs" / "Parvell.log"), expected);
}

TEST(LineLogger, LinesFromManyThreadsNeverInterleave) {
  TempDir dir;
  Fd out(::open((dir.path() / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600));
  LogSetup setup;
  setup.directory = dir.path();
  setup.file_name = "Parvell.log";
  setup.stdout_fd = out.fd;
  setup.size_limit = 1ull << 30;  // keep every line to count them
  auto logger = open_log_outputs(setup);
  ASSERT_TRUE(logger);

  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Long messages make a torn write likely if the outputs were not serialised.
      for (int i = 0; i < kLines; ++i) {
        (*logger)->log(info("thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                            std::string(200 + (i % 7) * 300, static_cast<char>('a' + t))));
      }
    });
  }
  for (auto& thread : threads) thread.join();

  const std::regex shape(
      R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[parvell_desktop_lib\]\[INFO\] thread (\d) line (\d+) ([a-h]+))");
  for (auto file : {dir.path() / "stdout", dir.path() / "Parvell.log"}) {
    std::istringstream lines(read_file(file));
    std::string line;
    std::set<std::pair<int, int>> seen;
    while (std::getline(lines, line)) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, shape)) << file << ": " << line.substr(0, 80);
      int t = std::stoi(m[1]);
      int i = std::stoi(m[2]);
      EXPECT_EQ(m[3].str(), std::string(200 + (i % 7) * 300, static_cast<char>('a' + t)));
      EXPECT_TRUE(seen.emplace(t, i).second);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines)) << file;
  }
}

// Lowers the file-size limit of the process for the scope, so that writes to regular files fail
// with EFBIG as on a full disk, and puts everything back afterwards.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit lowered = previous_;
    lowered.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_signal_);
  }

 private:
  rlimit previous_{};
  void (*previous_signal_)(int);
};

TEST(LineLogger, AFailedFileWriteIsReportedAndTheLineIsLostForTheFile) {
  TempDir dir;
  int err_pipe[2];
  ASSERT_EQ(::pipe2(err_pipe, O_CLOEXEC | O_NONBLOCK), 0);
  Fd err_read(err_pipe[0]);
  Fd err_write(err_pipe[1]);
  Fd null_out(::open("/dev/null", O_WRONLY));

  LogSetup setup;
  setup.directory = dir.path();
  setup.file_name = "Parvell.log";
  setup.stdout_fd = null_out.fd;
  setup.stderr_fd = err_write.fd;
  setup.clock = [] { return std::chrono::sys_days{std::chrono::year{2025} / 1 / 2}; };
  auto logger = open_log_outputs(setup);
  ASSERT_TRUE(logger);
  auto path = dir.path() / "Parvell.log";

  (*logger)->log(info("first"));
  const std::string first = "[2025-01-02][00:00:00][parvell_desktop_lib][INFO] first\n";
  const std::string second = "[2025-01-02][00:00:00][parvell_desktop_lib][INFO] second\n";
  const std::string third = "[2025-01-02][00:00:00][parvell_desktop_lib][INFO] third\n";
  ASSERT_EQ(read_file(path), first);
  {
    FileSizeLimit full(first.size());
    (*logger)->log(info("second"));
  }
  EXPECT_EQ(read_file(path), first);
  // Nothing of it reached the file, so nothing of it is kept.
  EXPECT_EQ((*logger)->file().pending_size(), 0u);
  std::string report = drain(err_read.fd);
  EXPECT_TRUE(
      report.starts_with("Error performing logging.\n\tattempted to log: second\n\trecord: "
                         "Record { level: INFO, target: \"parvell_desktop_lib\", "
                         "message: \"second\""))
      << report;
  EXPECT_NE(report.find("\n\tlogging error: cannot write to log file "), std::string::npos);
  EXPECT_NE(report.find("File too large"), std::string::npos) << report;
  EXPECT_NE(report.back(), '\n');

  (*logger)->log(info("third"));
  EXPECT_EQ(read_file(path), first + third);
  EXPECT_EQ((*logger)->file().pending_size(), 0u);
  EXPECT_EQ(drain(err_read.fd), "");
}

TEST(LineLogger, AFailedStdoutWriteIsReportedAndTheFileStillGetsTheLine) {
  TempDir dir;
  int err_pipe[2];
  ASSERT_EQ(::pipe2(err_pipe, O_CLOEXEC | O_NONBLOCK), 0);
  Fd err_read(err_pipe[0]);
  Fd err_write(err_pipe[1]);
  Fd read_only(::open("/dev/null", O_RDONLY));  // writing to it fails with EBADF

  LogSetup setup;
  setup.directory = dir.path();
  setup.file_name = "Parvell.log";
  setup.stdout_fd = read_only.fd;
  setup.stderr_fd = err_write.fd;
  auto logger = open_log_outputs(setup);
  ASSERT_TRUE(logger);
  (*logger)->log(info("kept in the file"));
  EXPECT_TRUE(read_file(dir.path() / "Parvell.log").ends_with("[INFO] kept in the file\n"));
  std::string report = drain(err_read.fd);
  EXPECT_TRUE(report.starts_with("Error performing logging.\n\tattempted to log: kept in the file"))
      << report;
  EXPECT_NE(report.find("Bad file descriptor"), std::string::npos) << report;
}

TEST(LogFileSink, AFailureInsideAGroupKeepsOnlyTheRestOfTheLineItCut) {
  TempDir dir;
  auto path = dir.path() / "Parvell.log";
  auto sink = LogFileSink::open(path);
  ASSERT_TRUE(sink);
  const std::string a = line_of(40, 'a'), b = line_of(40, 'b'), c = line_of(40, 'c');
  std::vector<std::string_view> lines{a, b, c};
  std::vector<Status> results(3);
  {
    // The file may grow to the middle of b: a is written, b is cut, c cannot start.
    FileSizeLimit full(60);
    (*sink)->write_lines(lines, results);
  }
  EXPECT_TRUE(results[0]);
  ASSERT_FALSE(results[1]);
  EXPECT_NE(results[1].error().find("File too large"), std::string::npos) << results[1].error();
  EXPECT_FALSE(results[2]);
  EXPECT_EQ(read_file(path), a + b.substr(0, 20));
  EXPECT_EQ((*sink)->pending_size(), 20u);

  // The rest of b first, then the next line; c was lost for the file.
  const std::string d = line_of(40, 'd');
  ASSERT_TRUE((*sink)->write_line(d));
  EXPECT_EQ(read_file(path), a + b + d);
  EXPECT_EQ((*sink)->current_size(), 120u);
}

// A disk that stays full for a long time, then has room again: memory holds at most the rest of
// one line, and the limit is applied line by line when writing resumes.
TEST(LogFileSink, AFullDiskHoldsBackAtMostOneLineAndTheLimitStillHolds) {
  TempDir dir;
  auto path = dir.path() / "Parvell.log";
  auto sink = LogFileSink::open(path, 400);
  ASSERT_TRUE(sink);
  const std::string a = line_of(100, 'a');
  for (int i = 0; i < 3; ++i) ASSERT_TRUE((*sink)->write_line(a));
  const std::string b = line_of(100, 'b');
  {
    FileSizeLimit full(350);
    EXPECT_FALSE((*sink)->write_line(b));  // cut after 50 bytes
    for (int i = 0; i < 1000; ++i) {
      EXPECT_FALSE((*sink)->write_line(line_of(100, static_cast<char>('c' + i % 20))));
      ASSERT_EQ((*sink)->pending_size(), 50u);
    }
  }
  EXPECT_EQ((*sink)->pending_size(), 50u);
  EXPECT_EQ(read_file(path), a + a + a + b.substr(0, 50));

  // Room again: the rest of b completes the file (400 bytes), the next line starts a new one.
  const std::string z = line_of(100, 'z');
  ASSERT_TRUE((*sink)->write_line(z));
  EXPECT_EQ(read_file(path), z);
  ASSERT_TRUE((*sink)->write_line(z));
  EXPECT_EQ(read_file(path), z + z);
  EXPECT_EQ((*sink)->pending_size(), 0u);
}

// Opening fails while a directory stands at the log file's path: the lines are lost for the
// file, nothing piles up, and the file is opened again once the path is free.
TEST(LogFileSink, AnUnopenableFileLosesItsLinesUntilItCanBeOpenedAgain) {
  TempDir dir;
  auto path = dir.path() / "Parvell.log";
  auto sink = LogFileSink::open(path, 400);
  ASSERT_TRUE(sink);
  const std::string a = line_of(300, 'a');
  ASSERT_TRUE((*sink)->write_line(a));
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  // The limit action deletes and reopens the file, which fails: the file stays closed.
  for (int i = 0; i < 100; ++i) {
    EXPECT_FALSE((*sink)->write_line(line_of(200, 'b')));
    EXPECT_EQ((*sink)->pending_size(), 0u);
  }
  std::filesystem::remove(path);
  const std::string c = line_of(200, 'c');
  ASSERT_TRUE((*sink)->write_line(c));
  EXPECT_EQ(read_file(path), c);
}

TEST(GatheredWrite, AShortWriteIsContinuedAndAFailureTellsHowFarItGot) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK), 0);
  Fd read_end(pipe_fds[0]);
  Fd write_end(pipe_fds[1]);
  const long capacity = ::fcntl(write_end.fd, F_SETPIPE_SZ, 4096);
  ASSERT_GE(capacity, 4096);

  const std::string a = line_of(1000, 'a'), b = line_of(1000, 'b');
  std::vector<std::string_view> lines{a, b};
  GatheredWrite whole = write_gathered(write_end.fd, lines);
  EXPECT_EQ(whole.error, 0);
  EXPECT_EQ(whole.written, 2000u);
  EXPECT_EQ(drain(read_end.fd), a + b);

  // More than the pipe holds: it takes what fits, then refuses.
  const std::string big = line_of(static_cast<std::size_t>(capacity), 'c');
  std::vector<std::string_view> too_much{a, big};
  GatheredWrite cut = write_gathered(write_end.fd, too_much);
  EXPECT_EQ(cut.error, EAGAIN);
  EXPECT_EQ(cut.written, static_cast<std::size_t>(capacity));
  EXPECT_EQ(line_at(too_much, cut.written), 1u);
  EXPECT_EQ(line_at(too_much, 999), 0u);
  EXPECT_EQ(line_at(too_much, 1000 + big.size()), 2u);
}

TEST(GatheredWrite, LargeGroupsAndPositionalWritesKeepTheOrder) {
  TempDir dir;
  auto path = dir.path() / "out";
  Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600));
  ASSERT_GE(file.fd, 0);
  // Small groups are joined into one buffer, large ones gathered; both, with and without an
  // offset, must put the lines in order after what is there.
  std::string expected;
  for (std::size_t size : {40u, 9000u}) {
    const std::string a = line_of(size, 'a'), b = line_of(size, 'b'), c = line_of(size, 'c');
    std::vector<std::string_view> lines{a, b, c};
    GatheredWrite plain = write_gathered(file.fd, lines);
    EXPECT_EQ(plain.error, 0);
    EXPECT_EQ(plain.written, 3 * size);
    expected += a + b + c;
    GatheredWrite positioned = write_gathered(file.fd, lines, expected.size());
    EXPECT_EQ(positioned.error, 0);
    expected += a + b + c;
  }
  EXPECT_EQ(read_file(path), expected);
}

TEST(LineLogger, ThreadsWaitingBehindABlockedStdoutGoOnWhenItDrains) {
  // A full pipe blocks the writing thread; the others queue their lines and end up asleep. When
  // a reader empties the pipe, every line must come out and every thread return.
  TempDir dir;
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  Fd read_end(pipe_fds[0]);
  Fd write_end(pipe_fds[1]);
  const long capacity = ::fcntl(write_end.fd, F_SETPIPE_SZ, 4096);
  ASSERT_GE(capacity, 4096);
  const std::string filler(static_cast<std::size_t>(capacity), '.');
  ASSERT_EQ(::write(write_end.fd, filler.data(), filler.size()),
            static_cast<ssize_t>(filler.size()));

  LogSetup setup;
  setup.directory = dir.path();
  setup.file_name = "Parvell.log";
  setup.stdout_fd = write_end.fd;
  setup.size_limit = 1ull << 30;
  auto logger = open_log_outputs(setup);
  ASSERT_TRUE(logger);

  constexpr int kThreads = 4;
  constexpr int kLines = 50;
  std::vector<std::future<void>> loggers;
  for (int t = 0; t < kThreads; ++t) {
    loggers.push_back(std::async(std::launch::async, [&, t] {
      for (int i = 0; i < kLines; ++i)
        (*logger)->log(info("thread " + std::to_string(t) + " line " + std::to_string(i)));
    }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (auto& f : loggers)
    EXPECT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  std::string out;
  auto reader = std::async(std::launch::async, [&] {
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(read_end.fd, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
  });
  for (auto& f : loggers)
    ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ::close(write_end.fd);
  write_end.fd = -1;
  reader.get();

  ASSERT_TRUE(out.starts_with(filler));
  auto count_lines = [](const std::string& text) {
    return std::count(text.begin(), text.end(), '\n');
  };
  EXPECT_EQ(count_lines(out.substr(filler.size())), kThreads * kLines);
  EXPECT_EQ(count_lines(read_file(dir.path() / "Parvell.log")), kThreads * kLines);
}

}  // namespace
}  // namespace parvell::logging
