#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "process/install_state.h"
#include "process/install_workers.h"
#include "core/spawn_helper.h"
#include "support/temp_env.h"

namespace velto::core {
namespace {

using namespace std::chrono_literals;

TEST(InstallSlotTest, OperationsFollowTheirRules) {
  struct Case {
    const char* name;
    std::function<void(InstallSlot&)> act;
    std::function<void(const InstallSlot&)> check;
  };
  const std::vector<Case> cases = {
      {"busy slot refuses a second start",
       [](InstallSlot& s) {
         ASSERT_TRUE(try_begin_install(s));
         install_log(*s.status, "first run");
         EXPECT_FALSE(try_begin_install(s));
       },
       [](const InstallSlot& s) {
         auto p = install_snapshot(*s.status);
         EXPECT_EQ(p.status, "installing");
         EXPECT_EQ(p.logs, std::vector<std::string>{"first run"});
         EXPECT_EQ(s.generation->load(), 1u);
       }},
      {"a finished slot starts again with empty logs",
       [](InstallSlot& s) {
         begin_install(s);
         install_log(*s.status, "old");
         finish_install(*s.status, false, "boom");
         EXPECT_TRUE(try_begin_install(s));
       },
       [](const InstallSlot& s) {
         auto p = install_snapshot(*s.status);
         EXPECT_EQ(p.status, "installing");
         EXPECT_TRUE(p.logs.empty());
         EXPECT_FALSE(p.error);
         EXPECT_EQ(s.generation->load(), 2u);
       }},
      {"250 lines keep the newest 200, a failure adds a 201st",
       [](InstallSlot& s) {
         begin_install(s);
         for (int i = 0; i < 250; ++i) install_log(*s.status, "line " + std::to_string(i));
         EXPECT_EQ(install_snapshot(*s.status).logs.size(), 200u);
         finish_install(*s.status, false, "disk full");
       },
       [](const InstallSlot& s) {
         auto p = install_snapshot(*s.status);
         ASSERT_EQ(p.logs.size(), 201u);
         EXPECT_EQ(p.logs.front(), "line 50");
         EXPECT_EQ(p.logs.back(), "ERROR: disk full");
         EXPECT_EQ(p.status, "error");
         EXPECT_EQ(p.error, "disk full");
       }},
      {"a cancelled finish goes idle",
       [](InstallSlot& s) {
         begin_install(s);
         finish_install(*s.status, true, "user");
       },
       [](const InstallSlot& s) {
         auto p = install_snapshot(*s.status);
         EXPECT_EQ(p.status, "idle");
         EXPECT_EQ(p.logs.back(), "Cancelled.");
         EXPECT_FALSE(p.error);
       }},
      {"progress over the total is capped",
       [](InstallSlot& s) { set_install_progress(*s.status, 150, 100, 7); },
       [](const InstallSlot& s) {
         auto p = install_snapshot(*s.status);
         EXPECT_EQ(p.download_progress, 100u);
         EXPECT_EQ(p.download_total, 100u);
         EXPECT_EQ(p.download_speed, 7u);
       }},
      {"progress without a total stands",
       [](InstallSlot& s) { set_install_progress(*s.status, 150, 0, 0); },
       [](const InstallSlot& s) { EXPECT_EQ(install_snapshot(*s.status).download_progress, 150u); }},
      {"cancel on an idle slot leaves the flag",
       [](InstallSlot& s) { EXPECT_FALSE(cancel_install(s)); },
       [](const InstallSlot& s) { EXPECT_FALSE(s.cancel->load()); }},
      {"a clone sees the original's changes and the other way round",
       [](InstallSlot& s) {
         InstallSlot clone = s;
         begin_install(clone);
         EXPECT_TRUE(cancel_install(s));
         mark_install_complete(*clone.status, "done");
       },
       [](const InstallSlot& s) {
         auto p = install_snapshot(*s.status);
         EXPECT_EQ(p.status, "complete");
         EXPECT_EQ(p.logs.back(), "done");
         EXPECT_TRUE(s.cancel->load());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallSlot slot = new_install_slot();
    c.act(slot);
    c.check(slot);
  }
}

TEST(InstallSlotTest, ProgressSerialisesInItsKeyOrder) {
  InstallProgress progress;
  EXPECT_EQ(install_progress_json(progress).dump(),
            R"({"status":"idle","logs":[],"download_progress":0,"download_total":0,)"
            R"("download_speed":0,"error":null})");
  progress.error = "x";
  EXPECT_EQ(install_progress_json(progress)["error"], "x");
}

TEST(InstallSlotTest, CancelKillsTheRecordedChildTree) {
  InstallSlot slot = new_install_slot();
  begin_install(slot);
  // A shell with a grandchild in the same process group.
  auto child = test::spawn_child({"sh", "-c", "sleep 60 & echo $!; wait"}, {.out = true});
  std::string line;
  char c;
  while (::read(child.stdout_fd, &c, 1) == 1 && c != '\n') line += c;
  pid_t grandchild = std::stoi(line);
  set_install_child(slot, static_cast<uint32_t>(child.pid));

  EXPECT_TRUE(cancel_install(slot));
  EXPECT_TRUE(test::wait_gone(child.pid));
  EXPECT_TRUE(test::wait_gone(grandchild));
  EXPECT_EQ(install_child(*slot.child), static_cast<uint32_t>(child.pid));  // stays recorded
  EXPECT_EQ(install_snapshot(*slot.status).status, "installing");            // left to the job
  ::close(child.stdout_fd);
}

TEST(InstallSlotTest, ChildRecordedAfterACancelIsKilledAtOnce) {
  InstallSlot slot = new_install_slot();
  begin_install(slot);
  ASSERT_TRUE(cancel_install(slot));
  auto child = test::spawn_sleeper();
  set_install_child(slot, static_cast<uint32_t>(child.pid));
  EXPECT_TRUE(test::wait_gone(child.pid));
}

TEST(InstallSlotTest, PhaseSinkSetsTheWordAndAppends) {
  auto status = make_shared_guarded(default_install_status());
  auto sink = install_phase_sink(status);
  sink("fetching");
  set_install_phase(*status, "verifying", "checking files");
  auto record = status->snapshot();
  EXPECT_EQ(record.status, "verifying");
  EXPECT_EQ(record.logs, (std::vector<std::string>{"fetching", "checking files"}));
}

class SamplerTest : public ::testing::Test {
 protected:
  void write_file(const std::filesystem::path& path, size_t bytes) {
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
  }
  test::TempEnv env_;
  std::filesystem::path folder_ = env_.root() / "target";
  std::filesystem::path extra_ = env_.root() / "cache";
};

TEST_F(SamplerTest, CountsBytesAndSpeedOverTheWindow) {
  std::filesystem::create_directories(folder_);
  std::filesystem::create_directories(extra_);
  write_file(extra_ / "old", 1000);  // present before the start: not counted
  InstallSlot slot = new_install_slot();
  begin_install(slot);
  ProgressSampler sampler(slot, folder_, {extra_}, 5000);
  auto t0 = ProgressSampler::Clock::now();

  write_file(folder_ / "a", 100);
  auto first = sampler.sample(t0);
  EXPECT_EQ(first, std::make_pair(uint64_t{100}, uint64_t{0}));  // first sample: no speed

  write_file(folder_ / "b", 300);
  write_file(extra_ / "new", 200);
  auto second = sampler.sample(t0 + 2s);
  EXPECT_EQ(second.first, 600u);
  EXPECT_EQ(second.second, 250u);  // 500 bytes in 2 s
  EXPECT_EQ(install_snapshot(*slot.status).download_total, 5000u);

  std::filesystem::remove(folder_ / "b");
  std::filesystem::remove(folder_ / "a");
  std::filesystem::remove(extra_ / "new");
  auto shrunk = sampler.sample(t0 + 3s);
  EXPECT_EQ(shrunk.first, 0u);
  EXPECT_EQ(shrunk.second, 0u);  // fewer bytes than the oldest sample
}

TEST_F(SamplerTest, HighWaterMarkHoldsWithinOneWatchedChild) {
  std::filesystem::create_directories(folder_);
  InstallSlot slot = new_install_slot();
  begin_install(slot);
  slot.child_watch->store(true);
  slot.child->set(111u);
  ProgressSampler sampler(slot, folder_, {}, 0);
  auto t0 = ProgressSampler::Clock::now();
  write_file(folder_ / "a", 500);
  EXPECT_EQ(sampler.sample(t0).first, 500u);
  std::filesystem::remove(folder_ / "a");
  EXPECT_EQ(sampler.sample(t0 + 1s).first, 500u);  // same child: held
  slot.child->set(222u);
  EXPECT_EQ(sampler.sample(t0 + 2s).first, 0u);  // a new child starts afresh
}

TEST_F(SamplerTest, ThreadFollowsARealWriterAndStopsForANewerRun) {
  std::filesystem::create_directories(folder_);
  InstallSlot slot = new_install_slot();
  begin_install(slot);
  auto writer = test::spawn_child(
      {"sh", "-c", "i=0; while [ $i -lt 400 ]; do echo 0123456789 >> \"$0/out\"; i=$((i+1)); "
                   "sleep 0.01; done",
       folder_.string()});
  std::thread sampler = spawn_progress_sampler(slot, folder_, {}, 0, {.interval = 20ms});
  EXPECT_TRUE(test::eventually([&] { return install_snapshot(*slot.status).download_progress > 0; }));
  auto seen = install_snapshot(*slot.status).download_progress;
  EXPECT_TRUE(test::eventually(
      [&] { return install_snapshot(*slot.status).download_progress > seen; }));

  std::atomic<bool> ended{false};
  std::thread joiner([&] { sampler.join(); ended = true; });
  begin_install(slot);  // a newer run: the old sampler must stop
  EXPECT_TRUE(test::eventually([&] { return ended.load(); }, 2s));
  joiner.join();
  test::kill_leftover(writer);
}

class WatchdogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    begin_install(slot_);
    child_ = test::spawn_sleeper();
    set_install_child(slot_, static_cast<uint32_t>(child_.pid));
  }
  void TearDown() override { test::kill_leftover(child_); }

  StallWatchdog make() {
    StallWatchdog w;
    w.slot = slot_;
    w.progress = [] { return uint64_t{42}; };  // never moves
    w.probe = [](uint32_t) { return std::optional<uint64_t>(7); };
    w.clock = [this] { return std::chrono::steady_clock::time_point(now_.load() * 1ms); };
    w.stall_limit = 10min;
    w.check_interval = 5ms;
    w.limit_minutes = 10;
    return w;
  }

  InstallSlot slot_ = new_install_slot();
  test::TestChild child_;
  std::atomic<int64_t> now_{0};
};

TEST_F(WatchdogTest, KillsAStalledChildWithTheStallLine) {
  auto w = make();
  auto stalled = w.stalled;
  std::atomic<int> checks{0};
  w.progress = [&] { ++checks; return uint64_t{42}; };
  std::thread thread(stall_watchdog, w);
  ASSERT_TRUE(test::eventually([&] { return checks.load() > 3; }));
  EXPECT_FALSE(stalled->load());  // under the limit nothing happens
  now_ = 11 * 60 * 1000;          // the fake clock jumps past the limit
  thread.join();
  EXPECT_TRUE(stalled->load());
  EXPECT_TRUE(test::wait_gone(child_.pid));
  EXPECT_EQ(install_snapshot(*slot_.status).logs.back(),
            "No data has arrived for 10 minutes. Stopping this attempt.");
}

TEST_F(WatchdogTest, DoesNothingWhileCancelIsSet) {
  slot_.cancel->store(true);
  auto w = make();
  auto stop = w.stop;
  std::atomic<int> checks{0};
  w.progress = [&] { ++checks; return uint64_t{42}; };
  std::thread thread(stall_watchdog, w);
  now_ = 11 * 60 * 1000;
  EXPECT_TRUE(test::eventually([&] { return checks.load() > 5; }));
  stop->store(true);
  thread.join();
  EXPECT_FALSE(w.stalled->load());
  EXPECT_FALSE(test::process_gone(child_.pid));
  EXPECT_TRUE(install_snapshot(*slot_.status).logs.empty());
}

}  // namespace
}  // namespace velto::core
