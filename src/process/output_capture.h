// Capturing a child's output stream for a reply.
//
// spawn_output_reader starts a thread that reads one pipe to its end in
// chunks of at most 8192 bytes into an OutputCapture: the first 262,144 bytes
// are kept, every byte is counted. The thread then sets its done flag. The
// capture and the flag are shared between the reader and whoever waits.
//
// take_child_output turns a capture into reply text: lossy UTF-8, terminal
// escape sequences removed, and a note when bytes were dropped.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace velto::process {

inline constexpr size_t kCaptureLimit = 262'144;

struct OutputCapture {
  std::mutex mutex;
  std::string kept;     // the first kCaptureLimit bytes
  uint64_t total = 0;   // every byte read

  // Adds one chunk under the lock.
  void add(std::string_view chunk);
};

using DoneFlag = std::shared_ptr<std::atomic<bool>>;

struct CaptureReader {
  std::shared_ptr<OutputCapture> capture;
  DoneFlag done;
};

// A capture that is empty and already done (for a stream that was not piped).
CaptureReader finished_capture();

// Starts the reader thread on `pipe`; an invalid pipe gives finished_capture().
CaptureReader spawn_output_reader(platform::UniqueFd pipe);

// Text of a capture (takes its lock).
std::string take_child_output(OutputCapture& capture);

// Removes terminal escape sequences from text (exposed for tests).
std::string strip_escape_sequences(std::string_view text);

// Returns when both flags are set, or when `limit` has passed; checks every 5 ms.
void wait_flag_until(const DoneFlag& a, const DoneFlag& b, std::chrono::nanoseconds limit);

}  // namespace velto::process
