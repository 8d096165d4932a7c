// The six Mac (MLX) training commands, and the training sets they stage
// photos into under the image engine's state folder.
//
//   mlx_train_start     starts a run on Apple silicon; elsewhere answers
//                       "The MLX image engine runs on macOS only." before it
//                       reads its arguments
//   mlx_train_cancel    {"ok": true, "stopped"}; unreadable args count as no
//                       run id, another run's id stops nothing
//   mlx_train_progress  the progress record and "running"
//   mlx_train_stage     one photo (Base64, PNG/JPEG/WebP by content) and its
//                       caption, named by 12 bytes of its SHA-256
//   mlx_train_clear     removes a set; refused while training is in progress
//   mlx_train_status    what a run would need: engine, base, adapter, memory
// Answers are JSON objects with their keys in byte order. Blocking file work;
// no lock of their own (the job record has its own).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "core/command_args.h"
#include "training/mlx_train_slot.h"

namespace velto::training {

inline constexpr std::string_view kMacOnlyText = "The MLX image engine runs on macOS only.";
inline constexpr std::string_view kTrainingAdapterRepo = "ostris/zimage_turbo_training_adapter";
inline constexpr std::string_view kTrainingAdapterFile = "zimage_turbo_training_adapter_v2.safetensors";
inline constexpr uint64_t kTrainingAdapterBytes = 340'194'488;
inline constexpr uint64_t kMlxTrainMinRamGb = 24;
inline constexpr size_t kMlxTrainMaxPhotos = 100;

// The runner thread's clock: its poll, its two watchdogs and the wait for
// the child's output readers after the child ended.
struct MlxTrainLimits {
  std::chrono::milliseconds poll{200};
  std::chrono::milliseconds silence{std::chrono::seconds(600)};
  std::chrono::milliseconds whole_run{std::chrono::hours(12)};
  std::chrono::milliseconds pump_wait{std::chrono::seconds(5)};
};

// What the Mac training commands use of the application and of the image
// engine (connected by the application).
struct MlxTrainMembers {
  MlxTrainJob* job = nullptr;
  bool mac_engines = false;
  std::function<std::filesystem::path()> engine_dir;                                // the image engine's folder
  std::function<std::filesystem::path(const std::filesystem::path&)> state_dir;   // its state folder
  std::function<bool()> venv_exists;                                               // its Python environment
  std::function<bool(const std::filesystem::path&)> pack_complete;                 // a complete model folder
  std::function<uint64_t()> total_ram;                                             // bytes, 0 unknown
  // What a run on Apple silicon needs besides.
  std::function<std::filesystem::path()> venv_dir;                                 // the mflux environment
  std::function<std::filesystem::path(const std::filesystem::path&)> hf_cache;    // of the engine folder
  std::function<std::filesystem::path()> loras_dir;                                // the Mac engines' LoRAs
  std::function<void()> unload_image_model;                                        // answer ignored
  std::function<bool()> image_busy;
  std::function<bool()> music_busy;
  std::function<bool()> video_busy;
  MlxTrainLimits limits;
};

struct MlxStageArgs {
  std::string set;
  std::string data;
  std::string caption;
};
inline auto record_fields(std::type_identity<MlxStageArgs>) {
  return std::make_tuple(core::field("set", &MlxStageArgs::set), core::field("data", &MlxStageArgs::data),
                         core::field("caption", &MlxStageArgs::caption));
}

struct MlxSetArgs {
  std::string set;
};
inline auto record_fields(std::type_identity<MlxSetArgs>) {
  return std::make_tuple(core::field("set", &MlxSetArgs::set));
}

struct MlxStartArgs {
  std::string set;
  std::string trigger;
  std::optional<uint32_t> steps;
  std::optional<std::string> run;
};
inline auto record_fields(std::type_identity<MlxStartArgs>) {
  return std::make_tuple(core::field("set", &MlxStartArgs::set), core::field("trigger", &MlxStartArgs::trigger),
                         core::optional_field("steps", &MlxStartArgs::steps),
                         core::optional_field("run", &MlxStartArgs::run));
}

struct MlxCancelArgs {
  std::optional<std::string> run;
};
inline auto record_fields(std::type_identity<MlxCancelArgs>) {
  return std::make_tuple(core::optional_field("run", &MlxCancelArgs::run));
}

std::optional<std::string> train_memory_refusal(uint64_t total_bytes);
std::optional<std::string> find_zimage_base(const std::filesystem::path& engine_dir,
                                            const std::function<bool(const std::filesystem::path&)>& pack_complete);
std::expected<std::filesystem::path, std::string> train_set_dir(const std::filesystem::path& state_dir,
                                                                std::string_view set);
uint64_t count_training_photos(const std::filesystem::path& set_folder);
std::filesystem::path training_adapter_dir(const std::filesystem::path& engine_dir);

std::expected<nlohmann::json, std::string> mlx_train_start(const MlxTrainMembers& members, const nlohmann::json& args);
nlohmann::json mlx_train_cancel(const MlxTrainMembers& members, const nlohmann::json& args);
nlohmann::json mlx_train_progress(const MlxTrainMembers& members);
std::expected<nlohmann::json, std::string> mlx_train_stage(const MlxTrainMembers& members, const nlohmann::json& args);
std::expected<nlohmann::json, std::string> mlx_train_clear(const MlxTrainMembers& members, const nlohmann::json& args);
nlohmann::json mlx_train_status(const MlxTrainMembers& members);

}  // namespace velto::training
