// Starting a program with descriptors handed down, replacing this one, a process's end, and the
// pipes between processes.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

namespace parvell::platform {
namespace {

std::string read_all(int fd) {
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

TEST(Process, HandsDownTheChosenDescriptorsAndTellsHowItEnded) {
  OwnedFd read_end, write_end;
  ASSERT_EQ(make_pipe(read_end, write_end), 0);
  OwnedFd unrelated_read, unrelated_write;
  ASSERT_EQ(make_pipe(unrelated_read, unrelated_write), 0);
  // The pipe's write end at 5, its read end nowhere, the other pipe not at all.
  std::string others;
  for (int fd : {read_end.get(), write_end.get(), unrelated_read.get(), unrelated_write.get()}) {
    if (fd != 5) others += " " + std::to_string(fd);
  }
  auto started =
      start_process("/bin/sh",
                    {"sh", "-c",
                     "echo \"$PARVELL_TEST_GREETING\" >&5; for fd in" + others +
                         "; do [ -e /proc/self/fd/$fd ] && echo \"open $fd\" >&5; done; exit 7"},
                    {{write_end.get(), 5}, {-1, 6}}, nullptr);
  ASSERT_TRUE(started.ok()) << started.error();
  write_end.reset();
  ASSERT_TRUE(wait_readable(read_end.get(), std::chrono::seconds(10)));
  auto end = wait_for_process(*started, true);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->exit_status, 7);
  EXPECT_FALSE(end->signal);
  // No PARVELL_TEST_GREETING in this process's environment, and none of its own descriptors open
  // there.
  EXPECT_EQ(read_all(read_end.get()), "\n");
  EXPECT_FALSE(process_exists(*started));
}

TEST(Process, TakesTheEnvironmentGivenAndEndsAProcessThatCannotRefuse) {
  OwnedFd read_end, write_end;
  ASSERT_EQ(make_pipe(read_end, write_end), 0);
  const std::vector<std::string> environment{"PARVELL_TEST_GREETING=hello"};
  auto started =
      start_process("/bin/sh", {"sh", "-c", "echo \"$PARVELL_TEST_GREETING\" >&3; exec sleep 30"},
                    {{write_end.get(), 3}}, &environment);
  ASSERT_TRUE(started.ok()) << started.error();
  write_end.reset();
  ASSERT_TRUE(wait_readable(read_end.get(), std::chrono::seconds(10)));
  char first[6] = {};
  EXPECT_EQ(::read(read_end.get(), first, sizeof first), 6);
  EXPECT_EQ(std::string(first, 6), "hello\n");
  EXPECT_FALSE(wait_for_process(*started, false));
  EXPECT_TRUE(process_exists(*started));
  kill_process(*started);
  auto end = wait_for_process(*started, true);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->signal, 9);
  EXPECT_FALSE(end->exit_status);

  auto missing = start_process("/nonexistent/program", {}, {});
  EXPECT_FALSE(missing.ok());
  // Nothing to read and its writer still open: the wait runs out.
  OwnedFd idle_read, idle_write;
  ASSERT_EQ(make_pipe(idle_read, idle_write), 0);
  EXPECT_FALSE(wait_readable(idle_read.get(), std::chrono::milliseconds(50)));
}

TEST(Process, AHandleSeesTheEndOfTheProcessAndEndsOneThatRuns) {
  auto lasting = start_process("/bin/sh", {"sh", "-c", "exec sleep 30"}, {});
  auto brief = start_process("/bin/sh", {"sh", "-c", "exit 3"}, {});
  ASSERT_TRUE(lasting.ok() && brief.ok());
  const ProcessHandle running = ProcessHandle::open(*lasting);
  const ProcessHandle ending = ProcessHandle::open(*brief);
  ASSERT_TRUE(running && ending);

  // One that ends by itself is seen to end, before anyone reaps it.
  EXPECT_TRUE(ending.wait_for_end(std::chrono::seconds(10)));
  EXPECT_EQ(wait_for_process(*brief, true)->exit_status, 3);
  // One that runs is not, until it is ended through its handle.
  EXPECT_FALSE(running.wait_for_end(std::chrono::milliseconds(50)));
  running.kill();
  EXPECT_TRUE(running.wait_for_end(std::chrono::seconds(10)));
  EXPECT_EQ(wait_for_process(*lasting, true)->signal, 9);

  // No process, no handle; an empty one never sees an end.
  const ProcessHandle none = ProcessHandle::open(-1);
  EXPECT_FALSE(none);
  EXPECT_FALSE(none.wait_for_end(std::chrono::milliseconds(10)));
}

TEST(Process, WaitsForWhicheverOfSeveralDescriptorsCanBeRead) {
  OwnedFd quiet_read, quiet_write, spoken_read, spoken_write, closed_read, closed_write;
  ASSERT_EQ(make_pipe(quiet_read, quiet_write), 0);
  ASSERT_EQ(make_pipe(spoken_read, spoken_write), 0);
  ASSERT_EQ(make_pipe(closed_read, closed_write), 0);
  const int fds[] = {quiet_read.get(), -1, spoken_read.get(), closed_read.get()};

  auto idle = wait_any_readable(fds, std::chrono::milliseconds(50));
  ASSERT_TRUE(idle.ok()) << idle.error();
  EXPECT_EQ(*idle, std::vector<bool>({false, false, false, false}));

  ASSERT_EQ(::write(spoken_write.get(), "x", 1), 1);
  closed_write.reset();
  auto ready = wait_any_readable(fds, std::chrono::seconds(10));
  ASSERT_TRUE(ready.ok()) << ready.error();
  // Data, and a writer that has gone, both count; the negative entry never does.
  EXPECT_EQ(*ready, std::vector<bool>({false, false, true, true}));
}

TEST(Process, AFailedReplacementAnswersWhyAndTheProcessGoesOn) {
  const Error failed = replace_process("/nonexistent/program", {"program", "--flag"});
  EXPECT_EQ(failed.text, "No such file or directory");
}

TEST(Process, AWriteToAPipeWithoutReaderFailsInsteadOfEndingTheProcess) {
  ignore_broken_pipes();
  OwnedFd read_end, write_end;
  ASSERT_EQ(make_pipe(read_end, write_end), 0);
  read_end.reset();
  const std::string_view line = "nobody reads this\n";
  const GatheredWrite written = write_gathered(write_end.get(), std::span(&line, 1));
  EXPECT_EQ(written.error, EPIPE);
  EXPECT_EQ(written.written, 0u);
}

TEST(Process, RunsWorkOnAThreadWithTheStackAskedFor) {
  // 4 MiB on the stack: more than a small default stack holds, within the 8 MiB asked for.
  bool ran = false;
  ASSERT_TRUE(run_with_stack(8 * 1024 * 1024, [&ran] {
    volatile char big[4 * 1024 * 1024];
    big[0] = 1;
    big[sizeof big - 1] = 1;
    ran = big[0] == 1;
  }));
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace parvell::platform
