#include "common/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace parvell {
namespace {

using namespace std::chrono_literals;

// Counts down to zero; waits are bounded so that a lost task fails the test instead of hanging.
class Latch {
 public:
  explicit Latch(int count) : count_(count) {}
  void count_down() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) done_.notify_all();
  }
  bool wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, timeout, [this] { return count_ <= 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  int count_;
};

TEST(Runtime, TasksSpawnedFromManyThreadsAllRunOnce) {
  constexpr int kThreads = 8;
  constexpr int kTasksEach = 200;
  Latch all_ran(2 * kThreads * kTasksEach);
  std::mutex mutex;
  std::multiset<int> seen;
  std::vector<std::thread> spawners;
  for (int t = 0; t < kThreads; ++t) {
    spawners.emplace_back([&, t] {
      for (int i = 0; i < kTasksEach; ++i) {
        const int id = t * kTasksEach + i;
        auto task = [&, id] {
          {
            std::lock_guard lock(mutex);
            seen.insert(id);
          }
          all_ran.count_down();
        };
        Runtime::global().spawn(task);
        Runtime::global().spawn_blocking(task);
      }
    });
  }
  for (auto& spawner : spawners) spawner.join();
  ASSERT_TRUE(all_ran.wait_for(30s));
  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 2u * kThreads * kTasksEach);
  for (int id = 0; id < kThreads * kTasksEach; ++id) EXPECT_EQ(seen.count(id), 2u) << id;
}

// Blocking tasks that only finish together: the pool must give each its own thread, or they
// would wait for each other for ever.
TEST(Runtime, BlockingPoolGrowsSoBlockedTasksNeverStarveEachOther) {
  constexpr int kTasks = 24;
  Latch all_started(kTasks);
  Latch all_finished(kTasks);
  for (int i = 0; i < kTasks; ++i) {
    Runtime::global().spawn_blocking([&] {
      all_started.count_down();
      if (all_started.wait_for(20s)) all_finished.count_down();
    });
  }
  EXPECT_TRUE(all_finished.wait_for(30s));
}

TEST(Runtime, DelayedTaskRunsAfterItsDelayAndDoesNotHoldUpOthers) {
  const auto start = std::chrono::steady_clock::now();
  std::atomic<std::chrono::steady_clock::duration::rep> delayed_at{0};
  Latch delayed(1);
  Latch prompt(1);
  Runtime::global().spawn_after(300ms, [&] {
    delayed_at = (std::chrono::steady_clock::now() - start).count();
    delayed.count_down();
  });
  Runtime::global().spawn_blocking([&] { prompt.count_down(); });
  // The undelayed task is not queued behind the sleeping one.
  ASSERT_TRUE(prompt.wait_for(10s));
  ASSERT_TRUE(delayed.wait_for(10s));
  EXPECT_GE(std::chrono::steady_clock::duration(delayed_at.load()), 300ms);
}

TEST(Runtime, ACancelledDelayedTaskNeverRunsAndTheOthersKeepTheirOrder) {
  std::mutex mutex;
  std::vector<int> ran;
  Latch done(2);
  auto record = [&](int n) {
    return [&, n] {
      {
        std::lock_guard lock(mutex);
        ran.push_back(n);
      }
      done.count_down();
    };
  };
  Runtime& runtime = Runtime::global();
  const auto late = runtime.spawn_after(400ms, record(3));
  const auto cancelled = runtime.spawn_after(200ms, record(2));
  const auto early = runtime.spawn_after(100ms, record(1));
  EXPECT_TRUE(runtime.cancel(cancelled));
  EXPECT_FALSE(runtime.cancel(cancelled));  // once only
  ASSERT_TRUE(done.wait_for(10s));
  std::this_thread::sleep_for(300ms);  // time for the cancelled one, were it still there
  std::lock_guard lock(mutex);
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
  // Handed to the pool already: too late to take back.
  EXPECT_FALSE(runtime.cancel(early));
  EXPECT_FALSE(runtime.cancel(late));
}

TEST(Runtime, DelayedTasksHoldNoThreadWhileTheyWait) {
  // A thousand tasks an hour away: were each a sleeping thread, this would start a thousand.
  auto threads = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                         std::filesystem::directory_iterator());
  };
  Latch warm(1);
  Runtime::global().spawn_after(0ms, [&] { warm.count_down(); });
  ASSERT_TRUE(warm.wait_for(10s));
  const auto before = threads();
  std::vector<Runtime::TimerId> waiting;
  for (int i = 0; i < 1000; ++i) waiting.push_back(Runtime::global().spawn_after(1h, [] {}));
  Latch prompt(1);
  Runtime::global().spawn_after(0ms, [&] { prompt.count_down(); });
  EXPECT_TRUE(prompt.wait_for(10s));
  EXPECT_LT(threads() - before, 10);
  for (auto id : waiting) EXPECT_TRUE(Runtime::global().cancel(id));
}

}  // namespace
}  // namespace parvell
