/*
 * Turns the raw bytes of a child's pipe into log entries. Each chunk read goes to feed(), which
 * keeps the unfinished line and the held-back segment between calls, so a line may span chunks.
 * finish() has to come last, because it hands over what is still held.
 */
#include "media/video_output.h"

#include <unistd.h>

#include <cerrno>

#include "core/errors.h"
#include "core/lossy_utf8.h"

namespace velto::media {

// The 5 s count starts here, so segments from the first 5 s are held back too. now_ is declared
// before last_segment_ and is therefore ready when called.
VideoOutputLines::VideoOutputLines(VideoClock now, Sink sink)
    : now_(now ? std::move(now) : VideoClock(&std::chrono::steady_clock::now)),
      sink_(std::move(sink)),
      last_segment_(now_()) {}

void VideoOutputLines::feed(std::string_view bytes) {
  for (char c : bytes) {
    if (c == '\n') {
      if (!line_.empty() || !pending_) {
        sink_(line_);
      } else {
        sink_(*pending_);
      }
      line_.clear();
      pending_.reset();
    } else if (c == '\r') {
      std::string segment;
      segment.swap(line_);
      // An empty segment, as in "\r\r", leaves the pending one in place.
      if (segment.empty()) continue;
      const auto now = now_();
      if (now - last_segment_ < kVideoSegmentEvery) {
        pending_ = std::move(segment);
      } else {
        sink_(segment);
        last_segment_ = now;
        pending_.reset();
      }
    } else if (line_.size() < kVideoLineBytes) {
      line_.push_back(c);
    }
  }
}

void VideoOutputLines::finish() {
  if (pending_) sink_(*pending_);
  pending_.reset();
  if (!line_.empty()) sink_(line_);
  line_.clear();
}

void pump_video_output(platform::UniqueFd pipe, core::InstallSlot slot, uint64_t generation, VideoClock now) {
  if (!pipe) return;
  VideoOutputLines lines(std::move(now), [&slot, generation](std::string_view raw) {
    // A later job owns the log once the slot's generation has moved on.
    if (slot.generation->load() != generation) return;
    core::install_log(*slot.status, core::explain_win_errors(process::lossy_utf8(raw)));
  });
  char buffer[kVideoReadBytes];
  for (;;) {
    const ssize_t n = ::read(pipe.get(), buffer, sizeof buffer);
    // A read interrupted by a signal is retried; end of file and other errors end the loop, and
    // finish() still runs.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    lines.feed(std::string_view(buffer, static_cast<size_t>(n)));
  }
  lines.finish();
}

}  // namespace velto::media
