// The voice subsystem's records held by AppState: the persistent speech-to-text
// server and the voice-loop sidecar.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/guarded.h"
#include "platform/unique_fd.h"
#include "process/child_handle.h"
#include "voice/whisper_replies.h"

namespace velto::voice {

// A buffered writer on the server's standard input (8192-byte buffer).
class ServerInput {
 public:
  static constexpr size_t kBufferSize = 8192;
  explicit ServerInput(platform::UniqueFd pipe) : pipe_(std::move(pipe)) {}
  core::Status write(std::string_view bytes);
  core::Status flush();

 private:
  platform::UniqueFd pipe_;
  std::string buffer_;
};

struct WhisperServer {
  std::optional<process::ChildHandle> child;
  std::optional<ServerInput> stdin_writer;
  std::optional<ReplyReceiver> responses;
  std::optional<std::string> backend;  // of the last ready line; a stop keeps it
  bool ready = false;
};

// The record behind its lock, and beside it, outside the lock, the count of
// stops waiting for it: a start that is waiting for readiness gives up when
// it sees one.
struct WhisperSlot {
  core::Guarded<WhisperServer> record;
  std::atomic<int> stop_requests{0};
  auto lock() { return record.lock(); }
};

enum class SidecarPhase { kStopped, kStarting, kReady, kFailed };

struct SidecarReason {
  std::string code;
  std::string message;
  bool operator==(const SidecarReason&) const = default;
};

inline constexpr size_t kSidecarTailLines = 40;

// The voice-loop sidecar: one record behind `mutex`, with `changed` woken
// after every change. `generation` grows at each spawn; every reader thread,
// waiting start and stop compares it and leaves a newer sidecar alone.
struct VoiceSidecarState {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<process::ChildHandle> child;  // from the spawn until reaped
  platform::UniqueFd input;                   // closed to ask the sidecar to leave
  std::optional<std::string> token;
  bool port_known = false;
  uint16_t port = 0;
  SidecarPhase phase = SidecarPhase::kStopped;
  bool stop_requested = false;  // the coming exit is then no failure
  std::optional<SidecarReason> reason;
  std::deque<std::string> log_tail;  // at most kSidecarTailLines
  uint64_t generation = 0;
};

}  // namespace velto::voice
