// The run watch of a track job with small python3 children in place of the
// runner: how each ending is told, the silence and hour limits on an injected
// clock (exactly at the limit is not over it), and a stop that comes after
// the track was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "media/music_fixture.h"
#include "media/music_run_watch.h"
#include "process/spawn.h"
#include "support/temp_env.h"

namespace velto::media {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A clock that stands still unless the test moves it.
std::atomic<int64_t> g_clock_ns{0};
std::chrono::steady_clock::time_point still_clock() {
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(g_clock_ns.load()));
}

class MusicWatch : public ::testing::Test {
 protected:
  test::TempEnv env;
  MusicRunState state;
  fs::path job_dir = env.root() / "jobs" / "job";
  MusicRunFiles files{env.root() / "music" / "music-job.wav", job_dir / "run.pid", job_dir};
  std::thread watcher;

  void TearDown() override {
    if (watcher.joinable()) {
      stop_music_run_child(state);
      watcher.join();
    }
  }
  // Starts `script` as the job's child (output path in argv[1]) and the
  // watch on a thread of its own, as generate_track does.
  void launch(const std::string& script) {
    fs::create_directories(job_dir);
    test::write_music_file(files.pid_file, "1");
    auto claim = claim_music_run(state, std::nullopt, "job");
    ASSERT_TRUE(claim);
    process::ChildCommand command("/usr/bin/python3");
    command.arg("-u").arg("-c").arg(script).arg(files.output.string());
    command.stdin_mode = process::Stdio::kNull;
    command.stdout_mode = process::Stdio::kPipe;
    command.stderr_mode = process::Stdio::kPipe;
    auto child = process::spawn_child(command);
    ASSERT_TRUE(child);
    {
      std::lock_guard hold(state.run.child_mutex);
      state.run.child_running = true;
      state.run.child_pid = child->id();
    }
    process::touch_job_output_time(state);
    watcher = std::thread(watch_music_run, std::ref(state), std::move(*child), files, std::move(*claim));
  }
  MusicProgress finish() {
    watcher.join();
    EXPECT_FALSE(music_busy(state));
    EXPECT_FALSE(fs::exists(job_dir));
    return *process::lock_job_state(state);
  }
  // Waits until the child's first error line reached the record (so the
  // watch has begun before the test moves the clock).
  void wait_for_engine_error() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!process::lock_job_state(state)->error && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(process::lock_job_state(state)->error, "engine broke");
  }
  // Waits until the child's output was stamped with the clock's time `at`.
  bool heard_at(std::chrono::seconds at) {
    const auto stamp = std::chrono::steady_clock::time_point(at);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard hold(state.clock.mutex);
        if (state.clock.last_output == stamp) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  bool ended_within(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (music_busy(state) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    return !music_busy(state);
  }
};

constexpr const char* kWriteTrack = "open(sys.argv[1], 'wb').write(b'RIFF')\n";
constexpr const char* kEngineError = "print('KH-MUSIC ' + json.dumps({'phase': 'error', 'error': 'engine broke'}))\n";

TEST_F(MusicWatch, EachEndingIsToldApart) {
  fs::create_directories(files.output.parent_path());
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> error;  // nothing: complete
  };
  const Case cases[] = {
      {"an error line, then exit 0 with a track", std::string(kEngineError) + kWriteTrack, std::nullopt},
      {"an error line, then exit 0 without one", kEngineError, "The music engine stopped: engine broke"},
      {"exit 0 without a track", "print('bye')\n", "The music engine finished without writing a track."},
      {"exit 3 with a track", std::string(kWriteTrack) + "sys.exit(3)\n",
       "The music engine stopped with exit code 3. Its last lines are in the log."},
      {"killed by a signal", "os.kill(os.getpid(), 9)\n",
       "The music engine stopped with exit code 137. Its last lines are in the log."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    launch("import json, os, sys\n" + c.body);
    const MusicProgress record = finish();
    EXPECT_EQ(record.status, c.error ? "error" : "complete");
    EXPECT_EQ(record.error, c.error);
    EXPECT_EQ(fs::exists(files.output), !c.error);
    fs::remove(files.output);
  }
}

TEST_F(MusicWatch, SilenceIsCountedStrictlyAndBlankLinesAreSilence) {
  g_clock_ns = 0;
  state.clock.now = &still_clock;
  launch("import json, sys, time\n" + std::string(kEngineError) +
         "while True:\n    print('   ', flush=True)\n    print('\\t', file=sys.stderr, flush=True)\n"
         "    time.sleep(0.05)\n");
  wait_for_engine_error();
  g_clock_ns = std::chrono::nanoseconds(600s).count();
  EXPECT_FALSE(ended_within(1s));
  g_clock_ns = std::chrono::nanoseconds(600s + 500ms).count();
  ASSERT_TRUE(ended_within(10s));
  const MusicProgress record = finish();
  EXPECT_EQ(record.status, "error");
  // Not "The music engine stopped: …" behind the engine's earlier error.
  EXPECT_EQ(record.error, kMusicSilenceText);
}

TEST_F(MusicWatch, TheHourEndsARunThatKeepsTalking) {
  g_clock_ns = 0;
  state.clock.now = &still_clock;
  launch("import json, time\n" + std::string(kEngineError) +
         "while True:\n    print('still here', flush=True)\n    time.sleep(0.05)\n");
  wait_for_engine_error();
  // The clock moves in steps shorter than the silence limit, each one heard
  // from before the next, so only the hour can end this run.
  for (int step = 1; step <= 8; ++step) {
    const auto at = std::min(std::chrono::seconds(500 * step), std::chrono::seconds(3600));
    g_clock_ns = std::chrono::nanoseconds(at).count();
    ASSERT_TRUE(heard_at(at)) << at.count();
  }
  EXPECT_FALSE(ended_within(1s));
  g_clock_ns = std::chrono::nanoseconds(3600s + 1ms).count();
  ASSERT_TRUE(ended_within(10s));
  const MusicProgress record = finish();
  EXPECT_EQ(record.error, kMusicHourText);
  EXPECT_EQ(record.logs.back(), "still here");
}

TEST_F(MusicWatch, AStopAfterTheTrackWasWrittenCancelsAndRemovesIt) {
  fs::create_directories(files.output.parent_path());
  launch(std::string("import sys, time\n") + kWriteTrack + "print('written', flush=True)\ntime.sleep(30)\n");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (process::lock_job_state(state)->logs.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(fs::exists(files.output));
  EXPECT_TRUE(stop_music_run_child(state));
  const MusicProgress record = finish();
  EXPECT_EQ(record.status, "cancelled");
  EXPECT_EQ(record.error, "cancelled");
  EXPECT_FALSE(fs::exists(files.output));
  EXPECT_FALSE(state.run.stop.load());
}

TEST(MusicOutput, TheReaderHandsOnEveryLineAndTheLastPartOne) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  platform::UniqueFd read_end(fds[0]);
  const std::string bytes = "one\r\n" + std::string(9000, 'y') + "\nlast";
  std::thread writer([fd = fds[1], &bytes] {
    (void)!::write(fd, bytes.data(), bytes.size());
    ::close(fd);
  });
  std::vector<std::string> lines;
  read_music_output(std::move(read_end), [&lines](std::string_view line) { lines.emplace_back(line); });
  writer.join();
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "", std::string(8192, 'y'), "last"}));
}

TEST(MusicOutput, BlankOrBrokenLinesAsTheRecordSeesThem) {
  MusicRunState state;
  on_music_output_line(state, " \t ");
  EXPECT_TRUE(process::lock_job_state(state)->logs.empty());
  EXPECT_FALSE(state.clock.last_output.has_value());
  on_music_output_line(state, "  bad \xff byte  ");
  EXPECT_EQ(process::lock_job_state(state)->logs.back(), "bad \xef\xbf\xbd byte");
  EXPECT_TRUE(state.clock.last_output.has_value());
}

}  // namespace
}  // namespace velto::media
