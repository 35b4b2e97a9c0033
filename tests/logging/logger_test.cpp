/*
 * Exercises logging from two sides: the set-up functions that install a logger for the whole
 * process, and the command through which a page sends its records. Each test puts its own logger
 * and level in place through a scope object, makes its calls, then checks either captured records
 * or the text of the log file. The installed logger, the environment and standard output belong to
 * the whole process, so every change to them has to be undone before the next test runs.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <mutex>
#include <vector>

#include "logging/logger.h"
#include "logging/page_command.h"
#include "test_support.h"

namespace parvell::logging {
namespace {

using test::read_file;
using test::TempDir;

// Puts the process-wide logger back as it was when the test ends.
class LoggerScope {
 public:
  // With no arguments this leaves no logger installed, which is the state a first set-up call
  // needs. The swap hands back the earlier logger and level in one step, and both are kept for the
  // destructor.
  explicit LoggerScope(std::shared_ptr<Logger> logger = nullptr, Level level = Level::Error)
      : previous_(testing::replace(std::move(logger), level)) {}
  ~LoggerScope() { testing::replace(previous_.logger, previous_.max_level); }

 private:
  testing::Installed previous_;
};

// Keeps a copy of every record in memory so a test can check its fields one by one. Writes take
// the mutex, but the tests read and clear the vector without it, which relies on the command
// having finished its logging by the time it returns.
class Capture final : public Logger {
 public:
  void log(const Record& record) override {
    std::lock_guard lock(mutex_);
    records.push_back(record);
  }
  std::mutex mutex_;
  std::vector<Record> records;
};

// Sets an environment variable for the scope.
class EnvScope {
 public:
  // The old value is copied into a string before the variable changes, because the pointer from
  // getenv may no longer be valid after setenv. Only the pointer to the name is kept, so the name
  // must outlive the scope; a string literal does.
  EnvScope(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvScope() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  // Empty means the variable was not set at all, which the destructor restores by unsetting it
  // rather than by setting an empty value.
  std::optional<std::string> old_;
};

// The environment is changed before set-up because the log path is derived from it. The scopes are
// destroyed in reverse order: the logger is put back first, then the variable, and the directory
// goes last.
TEST(SetupLogFacility, InstallsTheInfoFilterOnceAndRefusesASecondLogger) {
  TempDir state;
  EnvScope xdg("XDG_STATE_HOME", state.path().c_str());
  LoggerScope scope;  // no logger installed, as at start-up
  // Standard output is pointed at /dev/null while records are emitted. The assertions come after
  // it is restored, so their messages stay visible and an early return cannot leave it redirected.
  int saved_stdout = ::dup(STDOUT_FILENO);
  int null_out = ::open("/dev/null", O_WRONLY);
  ::dup2(null_out, STDOUT_FILENO);

  auto first = setup_app_logger("net.parvell.desktop", "Parvell");
  info(kAppTarget, "kept");
  debug(kAppTarget, "dropped");
  emit(Level::Trace, "webview", "dropped too");
  warn("webview", "kept too");
  // A different directory and file name are used here, so the refusal must come from the logger
  // already installed and not from a clash over the file.
  auto second = setup_logger(state.path() / "other", "Other.log");

  ::dup2(saved_stdout, STDOUT_FILENO);
  ::close(saved_stdout);
  ::close(null_out);

  ASSERT_TRUE(first) << first.error();
  std::string text = read_file(state.path() / "net.parvell.desktop" / "Parvell.log");
  EXPECT_NE(text.find("[parvell_desktop_lib][INFO] kept\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[webview][WARN] kept too\n"), std::string::npos) << text;
  // One search covers both filtered records, since "dropped" is also the start of "dropped too".
  EXPECT_EQ(text.find("dropped"), std::string::npos) << text;
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("already"), std::string::npos) << second.error();
}

TEST(LogPageCommand, MapsPageLevelsAndTargets) {
  auto capture = std::make_shared<Capture>();
  LoggerScope scope(capture, Level::Trace);  // see every record the command emits

  struct Case {
    int page_level;
    Level level;
  };
  for (Case c : {Case{1, Level::Trace}, Case{2, Level::Debug}, Case{3, Level::Info},
                 Case{4, Level::Warn}, Case{5, Level::Error}}) {
    // Cleared on each round so that the size check counts the records of this call alone.
    capture->records.clear();
    auto reply = log_command({{"level", c.page_level}, {"message", "slow frame"}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_TRUE(reply->is_null());
    ASSERT_EQ(capture->records.size(), 1u);
    EXPECT_EQ(capture->records[0].level, c.level) << c.page_level;
    EXPECT_EQ(capture->records[0].target, "webview");
    EXPECT_EQ(capture->records[0].message, "slow frame");
  }

  capture->records.clear();
  // With a location, the target becomes "webview::" followed by that location, while the file,
  // line and key values travel in fields of their own.
  auto reply = log_command({{"level", 4},
                            {"message", "x"},
                            {"location", "main.js:3:9"},
                            {"file", "main.js"},
                            {"line", 3},
                            {"keyValues", {{"site", "north"}}}});
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ(capture->records.size(), 1u);
  const Record& r = capture->records[0];
  EXPECT_EQ(r.target, "webview::main.js:3:9");
  EXPECT_EQ(r.file, "main.js");
  EXPECT_EQ(r.line, 3u);
  EXPECT_EQ(r.key_values, (std::map<std::string, std::string>{{"site", "north"}}));
}

TEST(LogPageCommand, PageRecordsGoThroughTheInfoFilterToTheOutputs) {
  TempDir dir;
  int null_out = ::open("/dev/null", O_WRONLY);
  LogSetup setup;
  setup.directory = dir.path();
  setup.file_name = "Parvell.log";
  setup.stdout_fd = null_out;
  auto logger = open_log_outputs(setup);
  ASSERT_TRUE(logger);
  LoggerScope scope(*logger, kLevelFilter);

  // A record below the filter still gets a successful reply; the page is not told that it was
  // dropped.
  EXPECT_TRUE(log_command({{"level", 2}, {"message", "debug from page"}}));
  EXPECT_TRUE(log_command({{"level", 4}, {"message", "slow frame"}, {"location", "main.js:3:9"}}));
  std::string text = read_file(dir.path() / "Parvell.log");
  // Only the end of the file is compared, so whatever the line holds before the target is left
  // open.
  EXPECT_TRUE(text.ends_with("[webview::main.js:3:9][WARN] slow frame\n")) << text;
  EXPECT_EQ(text.find("debug from page"), std::string::npos);
  ::close(null_out);
}

TEST(LogPageCommand, RejectsBadArgumentsAndLogsNothing) {
  auto capture = std::make_shared<Capture>();
  LoggerScope scope(capture, Level::Trace);

  struct Case {
    bridge::Json args;
    const char* error;
  };
  const Case cases[] = {
      {{{"level", 0}, {"message", "m"}},
       "invalid args `level` for command `log`: invalid value: integer `0`, expected a log level "
       "from 1 (trace) to 5 (error)"},
      {{{"level", 6}, {"message", "m"}},
       "invalid args `level` for command `log`: invalid value: integer `6`, expected a log level "
       "from 1 (trace) to 5 (error)"},
      {{{"message", "m"}},
       "invalid args `level` for command `log`: command log missing required key level"},
      {{{"level", "3"}, {"message", "m"}},
       "invalid args `level` for command `log`: invalid type: string \"3\", expected i64"},
      {{{"level", 3}},
       "invalid args `message` for command `log`: command log missing required key message"},
      {{{"level", 3}, {"message", "m"}, {"line", 4294967296}},
       "invalid args `line` for command `log`: invalid value: integer `4294967296`, expected u32"},
      {{{"level", 3}, {"message", "m"}, {"line", -1}},
       "invalid args `line` for command `log`: invalid value: integer `-1`, expected u32"},
      {{{"level", 3}, {"message", "m"}, {"keyValues", {{"a", 1}}}},
       "invalid args `keyValues` for command `log`: invalid type: integer `1`, expected a string"},
      {{{"level", 3}, {"message", "m"}, {"keyValues", {1, 2}}},
       "invalid args `keyValues` for command `log`: invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) {
    auto reply = log_command(c.args);
    ASSERT_FALSE(reply) << c.args.dump();
    EXPECT_EQ(reply.error(), c.error);
  }
  // The capture is not cleared between cases, so this one check at the end would catch a record
  // left by any of them.
  EXPECT_TRUE(capture->records.empty());
}

}  // namespace
}  // namespace parvell::logging
