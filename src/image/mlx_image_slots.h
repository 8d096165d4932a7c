// The MLX image engine's run state: the image server slot (the server child
// while it runs, with what its diagnosis needs), the one image job of the Mac
// (ImageRunState) and the server pictures under way (ServerRuns). The
// application owns the one MlxImageSlots of a run.
//
// Server slot (the caller holds `mutex` for the *_locked operations):
//   store_mlx_server_child  takes out any earlier child, then records the new
//                           one with its log, log offset and engine folder.
//   take_mlx_server_child   kills and reaps the child when there is one (its
//                           process tree, forced), and in every case clears
//                           `last_start_error`.
//   stop_mlx_server         take_mlx_server_child under the mutex.
//
// Image job (ImageRunState): an mflux image, an enhancement or a prompt
// enhancement; at most one at a time.
//   claim_image_run           the run slot when it is free (clearing the stop
//                             request and keeping the run id), else nothing.
//                             The claim frees the slot when it is destroyed.
//   image_run_in_progress     the slot is claimed or a child is busy.
//   stop_mlx_image_run_child  when a child is busy or the slot is claimed:
//                             raises the stop request and kills the busy
//                             child's tree; answers whether there was anything
//                             to stop.
//   stop_image_run_with_id    the same, only when the slot is claimed with
//                             exactly this run id.
//   image_run_progress        the step counters as they stand.
// Lock order: the child record's lock before the run slot's, never the other
// way round. Everything here is safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "image/server_runs.h"
#include "process/child_handle.h"

namespace velto::image {

struct MlxImageServerSlot {
  std::mutex mutex;
  // Everything below is under `mutex`.
  std::optional<process::ChildHandle> child;
  std::filesystem::path log_path;   // server.log of the owned run
  uint64_t log_offset = 0;          // where this run's output begins
  std::filesystem::path engine_dir;
  // Why the last owned server ended, once it was found dead.
  std::optional<std::string> last_start_error;
};
using MlxServerSlot = MlxImageServerSlot;

struct ImageRunState {
  // The run slot.
  std::mutex slot_mutex;
  bool claimed = false;                // under slot_mutex
  std::optional<std::string> run_id;   // under slot_mutex
  // The child record.
  std::mutex child_mutex;
  bool busy = false;  // under child_mutex
  uint32_t pid = 0;   // under child_mutex
  // Written by the runner and its progress reader, read by the progress
  // command; the stop request is set by a stop and consumed by the runner.
  std::atomic<uint32_t> total_steps{0};
  std::atomic<uint32_t> step{0};
  std::atomic<bool> stop_requested{false};
};
using MlxImageRunSlot = ImageRunState;

struct MlxImageSlots {
  MlxImageServerSlot server;
  ImageRunState run;
  ServerRuns server_runs;
};

struct MlxServerRun {
  process::ChildHandle child;
  std::filesystem::path log_path;
  uint64_t log_offset = 0;
  std::filesystem::path engine_dir;
};

void take_mlx_server_child_locked(MlxImageServerSlot& slot);
void store_mlx_server_child_locked(MlxImageServerSlot& slot, MlxServerRun run);
void stop_mlx_server(MlxImageServerSlot& slot);

// Holds the run slot; frees it when destroyed. Move-only.
class ImageRunClaim {
 public:
  explicit ImageRunClaim(ImageRunState& state) : state_(&state) {}
  ImageRunClaim(ImageRunClaim&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  ImageRunClaim& operator=(ImageRunClaim&&) = delete;
  ImageRunClaim(const ImageRunClaim&) = delete;
  ~ImageRunClaim();

 private:
  ImageRunState* state_;
};

inline constexpr std::string_view kImageRunBusyText =
    "An image is already being generated on this Mac. Wait for it to finish.";

std::optional<ImageRunClaim> claim_image_run(ImageRunState& state, std::optional<std::string> run_id);
bool image_run_in_progress(ImageRunState& state);
bool stop_mlx_image_run_child(ImageRunState& state);
bool stop_image_run_with_id(ImageRunState& state, std::string_view run_id);

struct ImageRunProgress {
  bool running = false;
  uint32_t step = 0;
  uint32_t steps = 0;
};
ImageRunProgress image_run_progress(ImageRunState& state);

}  // namespace velto::image
