#include "training/trainer_child.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <chrono>
#include <algorithm>
#include <ranges>
#include <string_view>
#include <thread>
#include <vector>

#include "support/temp_env.h"

namespace velto::training {
namespace {

using namespace std::chrono_literals;

TEST(TrainerProgressTest, ReadsTheFirstPlausibleStepCounterOfAStepsLine) {
  struct Case {
    const char* line;
    std::optional<std::pair<uint64_t, uint64_t>> expected;
  };
  const Case cases[] = {
      {"steps:  45%|####      | 540/1200 [10:00<12:00, 1.2s/it, avr_loss=0.1]", std::pair<uint64_t, uint64_t>{540, 1200}},
      {"STEPS: 12/20", std::pair<uint64_t, uint64_t>{12, 20}},
      {"Steps: 3/5", std::nullopt},                                              // total below 10
      {"epoch 1/16", std::nullopt},                                              // not a steps line
      {"steps 5/4 then 12/20", std::pair<uint64_t, uint64_t>{12, 20}},           // first pair fails, next wins
      {"steps 30/20", std::nullopt},                                             // current above total
      {"steps /100 and 7/", std::nullopt},                                       // digits missing on a side
      {"steps 1/99999999999999999999999", std::nullopt},                         // does not fit 64 bits
      {"step 5/50", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(trainer_progress_from_line(c.line), c.expected) << c.line;
}

TEST(TrainerLineSplitterTest, CarriageReturnsAndLineFeedsEndLinesAndEmptyOnesVanish) {
  std::vector<std::string> lines;
  TrainerLineSplitter splitter([&](std::string_view line) { lines.emplace_back(line); });
  splitter.feed("abc\r\n\nde");
  splitter.feed("f");
  splitter.finish();
  splitter.feed("10%\r20%\r30%\n");
  EXPECT_EQ(lines, (std::vector<std::string>{"abc", "def", "10%", "20%", "30%"}));
}

TEST(TrainerLogTest, KeepsTheLastFourHundredLines) {
  core::Guarded<core::InstallStatus> job;
  for (int i = 1; i <= 401; ++i) push_trainer_log_line(job, "line " + std::to_string(i));
  auto logs = job.snapshot().logs;
  ASSERT_EQ(logs.size(), 400u);
  EXPECT_EQ(logs.front(), "line 2");
  EXPECT_EQ(logs.back(), "line 401");
}

TEST(TrainerPauseTest, EndsEarlyOnlyWhenCancelled) {
  std::atomic<bool> cancel{false};
  EXPECT_FALSE(pause_unless_cancelled(cancel, 100ms, 10ms));
  cancel = true;
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(pause_unless_cancelled(cancel, 10s, 10ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

class TrainerChildTest : public ::testing::Test {
 protected:
  test::TempEnv env;
  TrainerChildRun run{core::make_shared_guarded(core::InstallStatus{}), core::make_shared_flag(),
                      core::make_shared_guarded<std::optional<uint32_t>>(), true};

  static process::ChildCommand shell(std::string script) {
    process::ChildCommand command("/bin/sh");
    command.arg("-c").arg(std::move(script));
    return command;
  }
};

TEST_F(TrainerChildTest, ANonZeroExitNamesTheStepTheCodeAndTheLastTwelveLines) {
  auto outcome = run_trainer_child(
      shell("i=1; while [ $i -le 20 ]; do echo \"line $i\"; i=$((i+1)); done; echo 'to stderr' >&2; exit 3"),
      "latent cache", run);
  ASSERT_FALSE(outcome);
  // The two pipes are read side by side, so where stderr's line lands among stdout's is up to the
  // scheduler; the failure text is always the header and the last twelve lines the log holds.
  auto logs = run.job->snapshot().logs;
  ASSERT_EQ(logs.size(), 21u);
  std::vector<std::string> lines;
  for (auto part : std::views::split(std::string_view(outcome.error()), '\n'))
    lines.emplace_back(std::string_view(part));
  ASSERT_EQ(lines.size(), 13u) << outcome.error();
  EXPECT_EQ(lines.front(), "latent cache failed (exit Some(3)).");
  std::vector<std::string> tail(lines.begin() + 1, lines.end()), last_logs(logs.end() - 12, logs.end());
  std::ranges::sort(tail);
  std::ranges::sort(last_logs);
  EXPECT_EQ(tail, last_logs);
  EXPECT_NE(outcome.error().find("line 20"), std::string::npos);
  EXPECT_EQ(outcome.error().find("line 8\n"), std::string::npos);
  EXPECT_FALSE(run.pid_slot->snapshot());
}

TEST_F(TrainerChildTest, SuccessRecordsProgressAndTheChildVariables) {
  auto outcome = run_trainer_child(
      shell("printf 'steps: 10%%| 54/540\\rsteps: 20%%| 108/540\\n'; "
            "echo \"$PYTHONIOENCODING $PYTHONUTF8 $USE_LIBUV\""),
      "training", run);
  ASSERT_TRUE(outcome) << outcome.error();
  auto job = run.job->snapshot();
  EXPECT_EQ(job.download_progress, 108u);
  EXPECT_EQ(job.download_total, 540u);
  EXPECT_EQ(job.logs, (std::vector<std::string>{"steps: 10%| 54/540", "steps: 20%| 108/540", "utf-8 1 0"}));
}

TEST_F(TrainerChildTest, ProgressParsingCanBeTurnedOff) {
  run.parse_progress = false;
  ASSERT_TRUE(run_trainer_child(shell("echo 'steps 54/540'"), "runtime", run));
  EXPECT_EQ(run.job->snapshot().download_total, 0u);
}

TEST_F(TrainerChildTest, AProgramThatCannotStartSaysSo) {
  auto outcome = run_trainer_child(process::ChildCommand("/nonexistent/python"), "text encoder cache", run);
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().starts_with("text encoder cache could not start: ")) << outcome.error();
}

TEST_F(TrainerChildTest, ACancelKillsTheChildsWholeTree) {
  struct Case {
    const char* name;
    bool cancel_before;
  };
  for (const Case c : {Case{"before the first poll", true}, Case{"while it runs", false}}) {
    SCOPED_TRACE(c.name);
    run.cancel->store(c.cancel_before);
    auto pid_file = env.root() / "grandchild.pid";
    std::thread canceller;
    if (!c.cancel_before) {
      canceller = std::thread([&] {
        for (int i = 0; i < 200 && !std::filesystem::exists(pid_file); ++i) std::this_thread::sleep_for(20ms);
        run.cancel->store(true);
      });
    }
    auto start = std::chrono::steady_clock::now();
    auto outcome = run_trainer_child(
        shell("sleep 60 & echo $! > '" + pid_file.string() + "'; echo started; wait"), "training", run);
    if (canceller.joinable()) canceller.join();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_FALSE(run.pid_slot->snapshot());
    if (!c.cancel_before) {
      std::ifstream in(pid_file);
      pid_t grandchild = 0;
      in >> grandchild;
      ASSERT_GT(grandchild, 0);
      // The sleep was in the child's group, so the tree kill ended it too.
      bool gone = false;
      for (int i = 0; i < 100 && !gone; ++i) {
        gone = ::kill(grandchild, 0) != 0;
        if (!gone) std::this_thread::sleep_for(20ms);
      }
      EXPECT_TRUE(gone);
    }
    std::filesystem::remove(pid_file);
  }
}

TEST_F(TrainerChildTest, AGrandchildHoldingTheOutputDoesNotHoldTheRun) {
  // The shell ends at once; one sleep in its group and one in a session of
  // its own keep its output pipe open.
  run.pump_wait = 300ms;
  auto pid_file = env.root() / "sleeper.pid";
  auto start = std::chrono::steady_clock::now();
  auto outcome = run_trainer_child(
      shell("sleep 60 & echo $! > '" + pid_file.string() + "'; setsid sh -c 'sleep 2; echo late' & echo started"),
      "latent cache", run);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_FALSE(run.pid_slot->snapshot());
  std::ifstream in(pid_file);
  pid_t sleeper = 0;
  in >> sleeper;
  ASSERT_GT(sleeper, 0);
  // The group went with the bound; the other session's line came too late.
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = ::kill(sleeper, 0) != 0;
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone);
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(run.job->snapshot().logs, std::vector<std::string>{"started"});
}

}  // namespace
}  // namespace velto::training
