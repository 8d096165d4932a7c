// The track job: the bodies of mlx_music_generate (generate_track),
// mlx_music_progress and mlx_music_cancel.
//
// generate_track checks that a track may be made (prompt, engine installed,
// 48 GB of memory, no training, image or video run), claims the music run,
// asks the image server to unload, writes E/work/jobs/<job id>/job.json,
// starts the runner script in the engine's environment and hands the child
// to watch_music_run on a thread of its own. It answers as soon as the child
// runs: {ok, jobId, pid, output, seconds, seed, steps}. Refusals before the
// claim leave the run state untouched; later failures are written into the
// job record and free the run. Off a Mac with Apple silicon it answers
// kMusicNeedsAppleSilicon before it reads its arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "media/media_members.h"

namespace velto::media {

// The runner script the child runs with "-c" (src/media/music_runner.py).
extern const std::string_view MUSIC_RUNNER_PY;

inline constexpr uint32_t kMusicSteps = 8;
inline constexpr uint32_t kMusicMinRamGb = 48;
inline constexpr std::string_view kMusicAlreadyRunningText =
    "A track is already being made on this Mac. Wait for it to finish.";

// The length: 120 when missing or not finite, else rounded and held to 10..240.
uint32_t music_track_seconds(std::optional<double> seconds);
// A seed of 0 or more as its low 32 bits; otherwise one drawn from the clock
// and the process id.
uint32_t music_track_seed(std::optional<int64_t> seed);
// Trimmed; "[Verse]\n" in front when no line is a section tag; empty stays
// empty; at most 4,000 characters.
std::string music_track_lyrics(const std::optional<std::string>& lyrics);

core::Result<nlohmann::json> generate_track(const MediaMembers& members, const nlohmann::json& args);
// The job record in its declared order, then `running` (music_busy).
nlohmann::ordered_json mlx_music_progress(const MediaMembers& members);
nlohmann::json mlx_music_cancel(const MediaMembers& members, const nlohmann::json& args);

}  // namespace velto::media
