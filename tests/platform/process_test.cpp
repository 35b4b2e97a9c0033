// Starting a program with descriptors handed down, its end, and the pipes between processes.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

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
