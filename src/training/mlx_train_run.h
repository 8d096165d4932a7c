// A Mac (MLX) training run: its claim, its start, the runner thread that
// owns the child, and its end.
//
//   begin_train_job     claims the one run slot (nothing when a run is
//                       claimed): clears the cancel and photos-read flags,
//                       resets the progress record to "Freeing memory" and
//                       touches the job clock. The claim is released when the
//                       handle is dropped.
//   finish_train_job    writes the end into the record: success "complete"
//                       and 100; "The training was stopped." "cancelled";
//                       any other text "error" with that text.
//   start_training_run  the body of mlx_train_start: off Apple silicon the
//                       macOS text before anything is read; else the
//                       refusals in order (arguments, trigger, engine, base,
//                       memory, set, photos, busy image, music and video
//                       engines, a claimed run), the claim, the image
//                       server's unload, "config.json" and "job.json" in a
//                       fresh job folder, the child (the runner program in
//                       the mflux environment), "run.pid", and the runner
//                       thread; answers {"base", "epochs", "jobId", "ok",
//                       "output", "photos", "pid", "steps"} at once.
//   train_epochs        the steps wished (1200 when absent, else clamped to
//                       100..4000) divided by the photos, rounded up, at
//                       least 1.
//   mlx_train_config_json / mlx_train_job_json  the two files, compact with
//                       keys in byte order.
//
// The runner thread polls the child every `poll`: past `whole_run` it kills
// the tree; when the child said nothing for `silence` it kills the tree and
// records the silence text. After the child ended its readers get at most
// `pump_wait` (then the child's group is killed and later lines dropped),
// the cancel flag is read and cleared, and the outcome is decided: wait
// failure, cancel, watchdog, success (exit 0 and the result file), the
// child's own error line, the exit code, or no result. The job folder is
// removed whatever the outcome; the result never is.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "training/mlx_train_commands.h"

namespace velto::training {

inline constexpr std::string_view kTrainStoppedText = "The training was stopped.";
inline constexpr std::string_view kTrainSilenceText =
    "The trainer said nothing for ten minutes and was ended. Start the training again.";
inline constexpr std::string_view kTrainAdapterRevision = "654cd1bf8b3589d9442cb1c5e35221879e1af4f3";

// The one claimed run; dropping the handle releases the claim.
class TrainClaim {
 public:
  explicit TrainClaim(MlxTrainJob& job) : job_(&job) {}
  ~TrainClaim();
  TrainClaim(TrainClaim&& other) noexcept : job_(std::exchange(other.job_, nullptr)) {}
  TrainClaim& operator=(TrainClaim&&) = delete;
  TrainClaim(const TrainClaim&) = delete;
  TrainClaim& operator=(const TrainClaim&) = delete;

 private:
  MlxTrainJob* job_;
};

std::optional<TrainClaim> begin_train_job(MlxTrainJob& job, std::optional<std::string> run, std::string job_id,
                                          std::string trigger);
void finish_train_job(MlxTrainJob& job, const std::expected<void, std::string>& outcome);

uint32_t train_epochs(std::optional<uint32_t> steps, uint64_t photos);

struct MlxTrainFiles {
  std::filesystem::path model_path;   // the base model folder
  std::filesystem::path data;         // the training set folder
  std::filesystem::path work;         // the job folder
  std::filesystem::path adapter_dir;  // the training adapter's folder
  std::filesystem::path output;       // the result LoRA
  uint64_t photos = 0;
  uint32_t epochs = 0;
};
nlohmann::json mlx_train_config_json(const MlxTrainFiles& files);
nlohmann::json mlx_train_job_json(const MlxTrainFiles& files);

std::expected<nlohmann::json, std::string> start_training_run(const MlxTrainMembers& members,
                                                              const nlohmann::json& args);

}  // namespace velto::training
