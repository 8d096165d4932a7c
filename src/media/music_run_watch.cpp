/*
 * Follows one engine child from launch to its final record. Two reader threads push pipe bytes
 * through a line splitter into the shared job record and output clock, while the calling thread
 * polls the child and reads that clock to notice silence. The readers are joined before the
 * outcome is chosen, so an error in the child's last lines still counts. The claim is held to the
 * end, which keeps a second job from resetting the record early.
 */
#include "media/music_run_watch.h"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <spdlog/spdlog.h>

#include "core/errors.h"
#include "core/lossy_utf8.h"
#include "core/text.h"
#include "media/music_line.h"
#include "process/tree_kill.h"

namespace velto::media {
namespace fs = std::filesystem;

void read_music_output(platform::UniqueFd pipe, const std::function<void(std::string_view)>& on_line) {
  MusicLineSplitter splitter(on_line);
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(pipe.get(), buffer, sizeof buffer);
    // A read broken off by a signal is retried; end of file (0) and other read errors both end the
    // loop.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    splitter.feed(std::string_view(buffer, static_cast<size_t>(got)));
  }
  splitter.finish();
}

void on_music_output_line(MusicRunState& state, std::string_view bytes) {
  const std::string decoded = process::lossy_utf8(bytes);
  const std::string_view line = core::trim(decoded);
  // Blank lines return before the clock is touched, so a child that prints only whitespace still
  // runs into the silence limit.
  if (line.empty()) return;
  process::touch_job_output_time(state);
  auto record = process::lock_job_state(state);
  parse_music_line(*record, line);
}

namespace {

struct RunEnd {
  std::optional<process::ExitStatus> exit;
  std::optional<core::Error> wait_error;
  bool killed = false;
};

// Returns in one of three ways: wait_error alone when polling fails, exit alone when the child
// ended by itself, or killed, with exit filled in too if the final wait succeeds.
RunEnd watch_child(MusicRunState& state, process::ChildHandle& child) {
  RunEnd end;
  const auto start = state.clock.now();
  for (;;) {
    auto ended = child.try_wait();
    if (!ended) {
      end.wait_error = ended.error();
      return end;
    }
    if (*ended) {
      end.exit = **ended;
      return end;
    }
    const bool hour = state.clock.now() - start > kMusicRunLimit;
    if (hour || process::job_silent_for(state.clock, process::kJobSilenceLimit)) {
      process::kill_child_tree(child);
      if (auto waited = child.wait()) end.exit = *waited;
      end.killed = true;
      // outcome() recognises silence by this exact text. When both limits have passed the hour
      // wins, and nothing is written here.
      if (!hour) process::lock_job_state(state)->error = std::string(kMusicSilenceText);
      return end;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The outcome, or nothing for success. Killed runs are judged right after a
// stop, so the silence text is not read back as the engine's own error.
std::optional<std::string> outcome(const RunEnd& end, bool stopped, const std::optional<std::string>& error,
                                   const fs::path& output) {
  if (end.wait_error) return "wait failed: " + core::error_text(*end.wait_error);
  if (stopped) return std::string(kMusicStoppedText);
  if (end.killed) return error == kMusicSilenceText ? std::string(kMusicSilenceText) : std::string(kMusicHourText);
  const bool clean = end.exit && end.exit->success();
  // A clean exit with a track on disk is a success even if the engine reported an error on the
  // way; finish_music_job then clears that error.
  if (clean && file_exists(output)) return std::nullopt;
  if (error && !error->empty()) return "The music engine stopped: " + *error;
  if (clean) return std::string("The music engine finished without writing a track.");
  const int code = end.exit ? end.exit->code_or_signal() : -1;
  return "The music engine stopped with exit code " + std::to_string(code) + ". Its last lines are in the log.";
}

}  // namespace

void watch_music_run(MusicRunState& state, process::ChildHandle child, const MusicRunFiles& files,
                     MusicRunClaim claim) {
  RunEnd end;
  {
    auto reader = [&state](platform::UniqueFd pipe) {
      return std::jthread([&state, fd = std::move(pipe)]() mutable {
        read_music_output(std::move(fd), [&state](std::string_view line) { on_music_output_line(state, line); });
      });
    };
    std::jthread out = reader(child.take_stdout());
    std::jthread err = reader(child.take_stderr());
    end = watch_child(state, child);
    {
      // Cleared under the child lock so that later stop requests no longer pick up this process
      // id.
      std::lock_guard hold(state.run.child_mutex);
      state.run.child_running = false;
    }
    std::error_code ec;
    fs::remove(files.pid_file, ec);
  }
  const bool stopped = state.run.stop.exchange(false);
  const std::optional<std::string> error = process::lock_job_state(state)->error;
  const std::optional<std::string> failure = outcome(end, stopped, error, files.output);
  std::error_code ec;
  if (failure) {
    // A failed wait does not show that the child has ended, so its track is left in place.
    if (!end.wait_error) fs::remove(files.output, ec);
    spdlog::error("[music] {}", *failure);
  }
  finish_music_job(state, failure);
  fs::remove_all(files.job_dir, ec);
  (void)claim;
}

}  // namespace velto::media
