// The runner thread of a track job and the readers of its child's output.
//
//   watch_music_run      reads both output pipes on two threads, polls the
//                        child every 200 ms and ends its process tree after
//                        more than an hour in all, or after more than ten
//                        minutes without an output line (the job clock).
//                        Then it clears the child part, removes "run.pid",
//                        decides the outcome (wait failed; stopped; killed for
//                        silence; killed at the hour; success; the engine's
//                        error; no track; the exit code), removes the track
//                        of every failed outcome but a failed wait, writes
//                        the outcome, removes the job folder and drops the
//                        claim.
//   read_music_output    reads one pipe in 4,096-byte chunks into a
//                        MusicLineSplitter with the given line handler, then
//                        closes it. The training run reads its child with it.
//   on_music_output_line decodes a line (invalid UTF-8 replaced), trims it,
//                        and, when something is left, touches the job clock
//                        and parses it into the job record.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

#include "media/music_slots.h"
#include "platform/unique_fd.h"
#include "process/child_handle.h"

namespace velto::media {

inline constexpr std::string_view kMusicSilenceText =
    "The music engine said nothing for ten minutes and was ended. Start the track again.";
inline constexpr std::string_view kMusicHourText = "The music engine did not finish within an hour and was stopped.";
inline constexpr std::chrono::seconds kMusicRunLimit{3600};

struct MusicRunFiles {
  std::filesystem::path output;
  std::filesystem::path pid_file;
  std::filesystem::path job_dir;
};

void watch_music_run(MusicRunState& state, process::ChildHandle child, const MusicRunFiles& files,
                     MusicRunClaim claim);
void read_music_output(platform::UniqueFd pipe, const std::function<void(std::string_view)>& on_line);
// The same reader under the name the training run's child pump uses.
inline void pump_child_lines(platform::UniqueFd pipe, const std::function<void(std::string_view)>& on_line) {
  read_music_output(std::move(pipe), on_line);
}
void on_music_output_line(MusicRunState& state, std::string_view bytes);

}  // namespace velto::media
