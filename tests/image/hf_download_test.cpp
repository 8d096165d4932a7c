// The supervised download child: token texts from the child's output, stall
// restarts and the give-up text, cancel, the real activity probe, and the
// partial-file cleaner.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "image/hf_download.h"
#include "support/temp_env.h"

namespace velto::image {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a script as the supervised child. Scripts that start with exec replace the shell, so the
// sleeper is then the child itself and not a process below it.
process::ChildCommand shell(const std::string& script) {
  process::ChildCommand command("/bin/sh");
  command.arg("-c").arg(script);
  return command;
}

class HfDownload : public ::testing::Test {
 protected:
  // Each test starts with an install already begun on the slot, which is where the log lines
  // counted below are collected.
  void SetUp() override { core::begin_install(slot); }
  // A clock that jumps 100 s at every reading, and a short real check interval.
  HfDownloadSupervision fast(std::function<std::optional<uint64_t>(uint32_t)> probe) {
    // Five minutes of silence pass within a few checks: the clock's readings are 0, 100, 200, 300
    // s and so on, while the checks are really 20 ms apart.
    HfDownloadSupervision s;
    s.check_interval = 20ms;
    s.probe = std::move(probe);
    // The counter sits behind a shared_ptr because std::function copies its callable; all copies
    // then go on with one and the same time.
    s.clock = [now = std::make_shared<std::atomic<int64_t>>(0)] {
      return std::chrono::steady_clock::time_point(std::chrono::seconds(now->fetch_add(100)));
    };
    return s;
  }
  size_t log_lines_containing(std::string_view text) {
    size_t count = 0;
    // Adds 1 for a line that holds the text, however often it occurs in it.
    for (const auto& line : core::install_snapshot(*slot.status).logs) count += line.find(text) != std::string::npos;
    return count;
  }

  test::TempEnv env;
  fs::path watched = test::make_temp_dir("watched");
  core::InstallSlot slot = core::new_install_slot();
  HfTokenSlot token = core::make_shared_guarded(std::optional<std::string>{});
};

// The same refused child gives two texts: without a token the user is asked for one, with a token
// held the text says that it has no access.
TEST_F(HfDownload, RefusalsInTheLastEightyLinesBecomeTokenTexts) {
  const auto refused = shell("echo '401 Client Error: Unauthorized for url'; exit 1");
  EXPECT_EQ(run_hf_download(slot, refused, {watched}, token).error().message, HF_NEEDS_TOKEN_TEXT);
  token->set(std::string("hf_x"));
  EXPECT_EQ(run_hf_download(slot, refused, {watched}, token).error().message, hf_token_no_access_text());

  core::begin_install(slot);  // a fresh log
  // 80 lines follow the refusal, which makes it the 81st from the end and just outside the lines
  // searched, so the plain exit code text is given.
  const auto scrolled = shell("echo '401 Client Error: Unauthorized'; i=0; while [ $i -lt 80 ]; do echo line; i=$((i+1)); done; exit 1");
  EXPECT_EQ(run_hf_download(slot, scrolled, {watched}, token).error().message,
            "The installer stopped with exit code 1.");
}

TEST_F(HfDownload, ThreeStallsGiveUpAfterTwoRestarts) {
  // The probe's count stays at 7 and the watched folder stays empty, so neither sign of progress
  // ever appears.
  auto result = run_hf_download(slot, shell("exec sleep 30"), {watched}, token, fast([](uint32_t) { return 7; }));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "The download stalled 3 times: no data arrived for 5 minutes each time. Check the connection and start "
            "it again. What was downloaded is kept.");
  // Three attempts give three stall lines but only two restart lines, since the third stall ends
  // the run with the error above.
  EXPECT_EQ(log_lines_containing("No data has arrived for 5 minutes. Stopping this attempt."), 3u);
  EXPECT_EQ(log_lines_containing("The download stalled. Starting it again (attempt 2 of 3), what is on disk is kept."), 1u);
  EXPECT_EQ(log_lines_containing("The download stalled. Starting it again (attempt 3 of 3), what is on disk is kept."), 1u);
}

TEST_F(HfDownload, NoStallWithoutACount) {
  // Half a second leaves room for some 25 checks, far more than a stall needs under this clock. A
  // probe without an answer must not be taken for one that shows no progress.
  EXPECT_TRUE(run_hf_download(slot, shell("sleep 0.5"), {watched}, token, fast([](uint32_t) { return std::nullopt; })));
  EXPECT_EQ(log_lines_containing("No data has arrived"), 0u);
}

TEST_F(HfDownload, GrowthKeepsTheAttemptAlive) {
  // The folder grows between every two readings (the clock writes to it), the
  // probe's count never moves: no stall, although 100 s pass per reading.
  auto supervision = fast([](uint32_t) { return 7; });
  // Replaces the clock from fast() with one that also appends 4 bytes to a watched file at each
  // reading.
  supervision.clock = [file = watched / "f", now = std::make_shared<std::atomic<int64_t>>(0)] {
    std::ofstream(file, std::ios::app) << "data";
    return std::chrono::steady_clock::time_point(std::chrono::seconds(now->fetch_add(100)));
  };
  auto result = run_hf_download(slot, shell("sleep 1"), {watched}, token, supervision);
  // The message is only evaluated when the expectation fails, so error() is not asked of a
  // successful result.
  EXPECT_TRUE(result) << result.error().message;
  EXPECT_EQ(log_lines_containing("No data has arrived"), 0u);
}

TEST_F(HfDownload, ACancelEndsWithoutAnotherAttempt) {
  // run_hf_download blocks this thread until the child has ended, so the cancel has to come from
  // another one. The 300 ms give the child time to start.
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    core::cancel_install(slot);
  });
  // No supervision is passed here, so the real clock runs and a stall cannot be what ends the 30 s
  // sleeper.
  auto result = run_hf_download(slot, shell("exec sleep 30"), {watched}, token);
  // Joined before the ASSERT, which returns from the test on failure; destroying a thread that is
  // still joinable would terminate the program.
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("exit code"), std::string::npos) << result.error().message;
  EXPECT_EQ(log_lines_containing("Starting it again"), 0u);
}

TEST_F(HfDownload, TheRealProbeTellsASleeperFromAReader) {
  auto sleeper = fast({});
  sleeper.probe = child_read_total;
  // With a single attempt the first stall is final and comes back as kTimedOut.
  sleeper.max_attempts = 1;
  EXPECT_EQ(run_hf_download(slot, shell("exec sleep 30"), {watched}, token, sleeper).error().kind,
            core::ErrorKind::kTimedOut);

  core::begin_install(slot);
  auto reader = fast({});
  reader.probe = child_read_total;
  reader.max_attempts = 1;
  // The reading is done by a grandchild, which the probe must count.
  EXPECT_TRUE(run_hf_download(slot, shell("timeout 1 cat /dev/zero > /dev/null; exit 0"), {watched}, token, reader));
  EXPECT_EQ(log_lines_containing("No data has arrived"), 0u);
}

TEST(HfPartialBytes, RemovesOnlyPartialFiles) {
  const fs::path folder = test::make_temp_dir("partials");
  // A folder without a download cache is no error and counts as 0 bytes.
  EXPECT_EQ(hf_partial_bytes(folder), 0u);
  const fs::path downloads = folder / ".cache/huggingface/download/unet";
  fs::create_directories(downloads);
  std::ofstream(downloads / "abc.incomplete") << std::string(1000, 'x');
  std::ofstream(downloads / "abc.metadata") << "keep";
  // The call both deletes and counts: the 1000 bytes of the partial file are returned, and the
  // metadata file beside it is neither counted nor removed. The file lies in a subfolder, so the
  // search has to go down the tree.
  EXPECT_EQ(hf_partial_bytes(folder), 1000u);
  EXPECT_FALSE(fs::exists(downloads / "abc.incomplete"));
  EXPECT_TRUE(fs::exists(downloads / "abc.metadata"));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace velto::image
