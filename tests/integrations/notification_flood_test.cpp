#include "integrations/notification_flood.h"

#include <gtest/gtest.h>

namespace parvell::integrations {
namespace {

using namespace std::chrono_literals;
using Clock = FloodGate::Clock;

TEST(FloodGate, ABurstOfTenThenOneASecond) {
  FloodGate gate;
  const Clock::time_point start{};
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(gate.admit(start, false)) << i;
  EXPECT_FALSE(gate.admit(start, false));
  EXPECT_EQ(gate.next_turn(start), start + 1000ms);
  EXPECT_FALSE(gate.take_turn(start + 999ms));
  EXPECT_TRUE(gate.take_turn(start + 1000ms));
  EXPECT_FALSE(gate.admit(start + 1500ms, false));
  EXPECT_EQ(gate.next_turn(start + 1500ms), start + 2000ms);
  EXPECT_TRUE(gate.admit(start + 2000ms, false));
  // A steady flood of five a second gets one turn a second, no more.
  int admitted = 0;
  for (int ms = 2000; ms < 12000; ms += 200) admitted += gate.admit(start + 1ms * ms, false);
  EXPECT_EQ(admitted, 9);
}

TEST(FloodGate, WhatWaitsGoesFirstAndACalmPageGetsItsBurstBack) {
  FloodGate gate(3, 1000ms);
  const Clock::time_point start{};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(gate.admit(start, false));
  // A turn has come, but notifications are held back: the newcomer waits behind them.
  EXPECT_FALSE(gate.admit(start + 5s, true));
  EXPECT_EQ(gate.next_turn(start + 5s), start + 5s);
  // Turns pile up to the burst and no further.
  int admitted = 0;
  for (int i = 0; i < 10; ++i) admitted += gate.admit(start + 60s, false);
  EXPECT_EQ(admitted, 3);
  // Time that seems to run back gives no turns.
  EXPECT_FALSE(gate.admit(start, false));
}

}  // namespace
}  // namespace parvell::integrations
