// Setting up the character trainer's environment in its folder, from any
// state: the musubi-tuner source at its pinned tag, a venv made with a 64-bit
// x86 Python 3.10 to 3.12, PyTorch from the CUDA wheel index that fits the
// card, the trainer package in editable mode, and a check that PyTorch loads.
// Every step keeps what is already right.
//
//   install_character_trainer  the command: checks the chosen folder, saves
//                        it as "trainer_root", starts the set-up thread and
//                        answers at once ({"status": "installing"}), or
//                        {"status": "already_installing"}, or a failure text
//                        (the install job back to "idle")
//   setup_trainer_env    the set-up itself, also run by a training run as its
//                        repair; answers nothing or one failure text
//                        ("cancelled" for a cancel). Blocks; writes progress
//                        into the job it is given.
//   choose_trainer_python / trainer_wheel_index  its pure choices
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "files/free_space.h"
#include "python/metadata_get.h"
#include "python/torch_index_rules.h"
#include "training/trainer_probe.h"
#include "training/training_gpu.h"
#include "training/training_members.h"

namespace velto::training {

inline constexpr std::string_view kMusubiTag = "v0.3.4";

// What the set-up reads from outside; tests pass loopback values.
struct TrainerSetupSources {
  std::string wheel_index_base = "https://download.pytorch.org";
  std::string git_url = "https://github.com/kohya-ss/musubi-tuner.git";
  // The tag archive is taken only when the build pins its SHA-256; otherwise
  // the source is a git clone of the tag, checked against the commit the
  // build pins or, without that pin, the commit the code host's API names
  // for the tag (asked of `tag_api` before the clone).
  std::string archive_url;
  std::optional<std::string> archive_sha256;
  std::optional<std::string> pinned_commit;
  std::string tag_api = "https://api.github.com/repos/kohya-ss/musubi-tuner";
  python::MetadataAccess tag_access = python::MetadataAccess::for_hosts({"api.github.com"});
  std::chrono::milliseconds retry_pause = std::chrono::seconds(15);
  std::chrono::milliseconds check_limit = kTrainerProbeLimit;
  // The room left on the drive holding a path; nothing when it cannot be asked.
  std::function<std::optional<uint64_t>(const std::filesystem::path&)> free_space = files::free_space_for_path;
};

struct KeptPython {
  std::string path;
  std::string version;
};

bool accepted_trainer_python(std::string_view version);
// The first entry when accepted, else the accepted one with the highest
// version (a later entry wins a tie).
std::optional<size_t> choose_trainer_python(const std::vector<KeptPython>& kept);

struct WheelIndex {
  std::string address;
  bool cuda128 = false;
};
WheelIndex trainer_wheel_index(const std::optional<python::ComputeCapability>& capability, std::string_view base);

struct TrainerSetupRun {
  std::filesystem::path root;
  std::string app_python;
  bool repair = false;
  core::SharedGuarded<core::InstallStatus> job;
  std::string running_word;
  CharacterTrainerState trainer;
  std::optional<TrainingGpuPick> pick;
  TrainerSetupSources sources;
};

std::expected<void, std::string> setup_trainer_env(const TrainerSetupRun& run);

std::expected<nlohmann::ordered_json, std::string> install_character_trainer(
    const TrainingMembers& members, const std::optional<std::string>& install_path,
    const TrainerSetupSources& sources = {});

}  // namespace velto::training
