// The output of a video job's child, copied into the job's log.
//
//   VideoOutputLines  the line rules of one pipe: a line feed logs the line
//                     (or, right after a carriage return, the pending
//                     segment); a carriage-return segment (a progress bar's
//                     redraw) is logged at most once per 5 s, the latest one
//                     waiting until then; a line keeps its first 16,384
//                     bytes. At the end the pending segment, then a
//                     non-empty line, are logged.
//   pump_video_output reads one pipe in 8192-byte chunks through those rules
//                     into the slot's log (lossy UTF-8, Windows error codes
//                     explained), while the slot still holds the job's
//                     generation; closes the pipe at the end.
// The clock is a parameter so tests can drive the 5 s rule.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"
#include "process/install_state.h"

namespace velto::media {

using VideoClock = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr size_t kVideoReadBytes = 8192;
inline constexpr size_t kVideoLineBytes = 16384;
inline constexpr std::chrono::seconds kVideoSegmentEvery{5};

class VideoOutputLines {
 public:
  using Sink = std::function<void(std::string_view raw)>;
  VideoOutputLines(VideoClock now, Sink sink);
  void feed(std::string_view bytes);
  void finish();

 private:
  VideoClock now_;
  Sink sink_;
  std::string line_;
  std::optional<std::string> pending_;
  std::chrono::steady_clock::time_point last_segment_;
};

void pump_video_output(platform::UniqueFd pipe, core::InstallSlot slot, uint64_t generation,
                       VideoClock now = {});

}  // namespace velto::media
