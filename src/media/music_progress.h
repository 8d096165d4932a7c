// MusicProgress: the job record of the music run, as mlx_music_progress
// reports it. Plain data (standard library only) so the output-line parser
// can be fuzzed without the rest of the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace velto::media {

inline constexpr size_t kMusicLogLimit = 40;

struct MusicProgress {
  std::optional<std::string> job;  // null before the first job
  std::string status = "idle";     // idle, running, complete, cancelled, error
  std::string phase;
  std::string detail;
  uint32_t percent = 0;
  uint32_t step = 0;
  uint32_t steps = 0;
  std::optional<std::string> error;
  std::optional<std::string> output;  // no job fills it
  std::deque<std::string> logs;       // the last kMusicLogLimit output lines
};

}  // namespace velto::media
