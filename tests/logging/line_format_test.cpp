#include "logging/line_format.h"

#include <gtest/gtest.h>

namespace parvell::logging {
namespace {

using namespace std::chrono;

// 2025-03-07 09:05:02 UTC, plus a fraction that must not show.
system_clock::time_point at_0905() {
  return sys_days{year{2025} / March / 7} + hours{9} + minutes{5} + seconds{2} + milliseconds{987};
}

TEST(LineFormat, MatchesTheDocumentedLines) {
  struct Case {
    Level level;
    const char* target;
    const char* message;
    system_clock::time_point at;
    const char* expected;
  };
  const Case cases[] = {
      {Level::Info, "parvell_desktop_lib", "up to date", at_0905(),
       "[2025-03-07][09:05:02][parvell_desktop_lib][INFO] up to date\n"},
      {Level::Warn, "webview", "slow frame", at_0905() + seconds{1},
       "[2025-03-07][09:05:03][webview][WARN] slow frame\n"},
      {Level::Error, "webview::main.js:3:9", "", sys_days{year{2024} / December / 31} + hours{23},
       "[2024-12-31][23:00:00][webview::main.js:3:9][ERROR] \n"},
      {Level::Debug, "t", "d", sys_days{year{1999} / January / 1},
       "[1999-01-01][00:00:00][t][DEBUG] d\n"},
      {Level::Trace, "t", "two\nlines", sys_days{year{2030} / February / 3} + seconds{59},
       "[2030-02-03][00:00:59][t][TRACE] two\nlines\n"},
  };
  for (const auto& c : cases) {
    Record record;
    record.level = c.level;
    record.target = c.target;
    record.message = c.message;
    record.file = "main.js";
    record.line = 3;
    record.key_values = {{"k", "v"}};
    EXPECT_EQ(format_line(record, c.at), c.expected);
  }
}

TEST(LineFormat, DiagnosticRenderingShowsEveryField) {
  Record record;
  record.level = Level::Warn;
  record.target = "webview";
  record.message = "say \"hi\"";
  record.file = "app.js";
  record.line = 12;
  record.key_values = {{"site", "north"}};
  EXPECT_EQ(describe_record(record),
            "Record { level: WARN, target: \"webview\", message: \"say \\\"hi\\\"\", file: "
            "\"app.js\", line: 12, key_values: {\"site\": \"north\"} }");
}

}  // namespace
}  // namespace parvell::logging
