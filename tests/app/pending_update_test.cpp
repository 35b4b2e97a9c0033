#include "app/pending_update.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace parvell::app {
namespace {

// Several `install_update` calls can reach the slot at once (each runs on its own blocking
// thread): under the slot's lock exactly one of them gets the release, with its bytes intact.
TEST(PendingUpdate, ConcurrentTakersGetTheReleaseExactlyOnce) {
  constexpr int kTakers = 16;
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> installs{0};
    PendingRelease release;
    release.version = "1.0.1";
    release.bytes.assign(4096, 0x5a);
    release.install = [&installs](PendingRelease& self) -> Status {
      if (self.bytes.size() != 4096 || self.bytes.front() != 0x5a) {
        return make_error("bytes changed");
      }
      ++installs;
      return {};
    };
    PendingUpdate slot(std::move(release));
    std::atomic<int> taken{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> takers;
    for (int i = 0; i < kTakers; ++i) {
      takers.emplace_back([&] {
        std::lock_guard lock(slot.mutex);
        if (slot.poisoned) return;
        auto mine = slot.take();
        if (!mine) return;
        ++taken;
        if (!mine->install(*mine)) ++failed;
      });
    }
    for (auto& taker : takers) taker.join();
    EXPECT_EQ(taken.load(), 1);
    EXPECT_EQ(installs.load(), 1);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_FALSE(slot.take().has_value());
  }
}

}  // namespace
}  // namespace parvell::app
