// The voice subsystem's records held by AppState: the persistent speech-to-text
// server and the voice-loop sidecar handle (with its stop flag).
#pragma once

#include <atomic>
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

struct VoiceSidecar {
  std::mutex mutex;
  std::optional<process::ChildHandle> child;
  bool stop_requested = false;  // raised under `mutex` before a requested exit
};

}  // namespace velto::voice
