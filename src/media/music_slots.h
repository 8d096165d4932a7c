// MusicRunState: the one music run of the process (a MacEngineJob), read by
// the track job, its watcher, the progress, cancel and removal commands, and
// stop-everything. Its parts, each behind its own lock:
//   claim       free, or held by one job (with the caller's run id or none);
//               while held no second job starts
//   status      the job record (MusicProgress), through lock_job_state
//   clock       the last output time (the silence watchdog's clock)
//   child part  whether the runner child runs, and its process id
//   stop        the stop request, an atomic flag
//
//   claim_music_run       takes a free claim: clears the stop request, resets
//                         the record for the new job ("running", phase
//                         "Freeing memory") and touches the clock. Nothing
//                         when the run is claimed already. Dropping the
//                         MusicRunClaim frees the run.
//   finish_music_job      writes an outcome: success "complete" at 100; the
//                         stop text "cancelled" with error "cancelled";
//                         any other text "error" with that text.
//   stop_music_run_child  answers false when no child runs and the run is not
//                         claimed; otherwise raises the stop request, kills
//                         the child's tree when one runs, answers true.
//   music_busy            the claim is held, else the child runs.
// Lock order: child, then claim; claim, then record, then clock; child, then
// clock. Safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "media/music_progress.h"
#include "process/mac_engine_job.h"

namespace velto::media {

inline constexpr std::string_view kMusicStoppedText = "The track was not finished because the app stopped the engine.";

struct MusicRunSlot {
  std::mutex claim_mutex;
  bool claimed = false;                  // under claim_mutex
  std::optional<std::string> claim_run;  // under claim_mutex
  std::mutex child_mutex;
  bool child_running = false;  // under child_mutex
  uint32_t child_pid = 0;      // under child_mutex
  std::atomic<bool> stop{false};
};

using MusicRunState = process::MacEngineJob<MusicProgress, MusicRunSlot>;

class MusicRunClaim {
 public:
  explicit MusicRunClaim(MusicRunState& state) : state_(&state) {}
  MusicRunClaim(MusicRunClaim&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  MusicRunClaim& operator=(MusicRunClaim&&) = delete;
  MusicRunClaim(const MusicRunClaim&) = delete;
  ~MusicRunClaim();

 private:
  MusicRunState* state_;
};

std::optional<MusicRunClaim> claim_music_run(MusicRunState& state, std::optional<std::string> run,
                                             const std::string& job);
// The run id of the held claim: nothing when free, an empty optional inside
// when claimed without one.
std::optional<std::optional<std::string>> music_claim_run(MusicRunState& state);
// `error` empty: success.
void finish_music_job(MusicRunState& state, const std::optional<std::string>& error);
bool stop_music_run_child(MusicRunState& state);
bool music_busy(MusicRunState& state);

}  // namespace velto::media
