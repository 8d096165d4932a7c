#include "core/cancel_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace velto::core {
namespace {

using std::chrono::seconds;

struct FakeClock {
  std::chrono::steady_clock::time_point at{std::chrono::hours(1)};
  CancelRegistry::Clock fn() {
    return [this] { return at; };
  }
};

TEST(CancelRegistry, CancelBeforeRegisterStartsCancelledWithinThirtySeconds) {
  struct Row {
    seconds gap;
    bool starts_cancelled;
  };
  for (Row row : {Row{seconds(5), true}, Row{seconds(30), true}, Row{seconds(31), false}}) {
    FakeClock clock;
    auto registry = CancelRegistry::create(clock.fn());
    registry->cancel_by_id("c1");
    clock.at += row.gap;
    auto guard = registry->register_cancellable("c1");
    EXPECT_EQ(guard->token()->cancelled(), row.starts_cancelled) << row.gap.count();
  }
}

TEST(CancelRegistry, SupersededOperationLeavesTheNewerEntryCancellable) {
  auto registry = CancelRegistry::create();
  auto first = registry->register_cancellable("s");
  auto second = registry->register_cancellable("s");
  EXPECT_TRUE(first->token()->cancelled());
  EXPECT_FALSE(second->token()->cancelled());
  first.reset();  // the older operation ends after the newer one registered
  registry->cancel_by_id("s");
  EXPECT_TRUE(second->token()->cancelled());
  second.reset();
  EXPECT_EQ(registry->size(), 0u);
}

TEST(CancelRegistry, EvictionKeepsLiveEntriesAndLeavesRoomForTheNewCancel) {
  FakeClock clock;
  auto registry = CancelRegistry::create(clock.fn());
  std::vector<std::unique_ptr<CancelGuard>> live;
  for (int i = 0; i < 10; ++i) live.push_back(registry->register_cancellable("live" + std::to_string(i)));
  for (int i = 0; i < 4086; ++i) {
    clock.at += std::chrono::microseconds(1);
    registry->cancel_by_id("p" + std::to_string(i));
  }
  ASSERT_EQ(registry->size(), 4096u);
  registry->cancel_by_id("new");
  EXPECT_EQ(registry->size(), 3686u);
  EXPECT_EQ(registry->live_count(), 10u);
  // The oldest were evicted: p0..p410 are gone, p411 stays (re-registering it starts cancelled).
  EXPECT_FALSE(registry->register_cancellable("p410")->token()->cancelled());
  EXPECT_TRUE(registry->register_cancellable("p411")->token()->cancelled());
}

TEST(CancelSignal, WakersRunOnceAndLateWakersRunAtOnce) {
  CancelSignal signal;
  std::atomic<int> woken{0};
  signal.on_cancel([&] { ++woken; });
  uint64_t dropped = signal.on_cancel([&] { woken += 100; });
  signal.forget(dropped);
  signal.cancel();
  signal.cancel();
  EXPECT_EQ(woken.load(), 1);
  signal.on_cancel([&] { ++woken; });
  EXPECT_EQ(woken.load(), 2);
}

}  // namespace
}  // namespace velto::core
