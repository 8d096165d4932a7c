#include "training/trainer_status.h"

#include <system_error>

#include "training/comfy_paths.h"
#include "training/trainer_root.h"

namespace velto::training {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr size_t kStatusLogLines = 30;

struct BaseSpec {
  const char* filename;
  const char* subfolder;
  uint64_t bytes;
};
constexpr BaseSpec kBaseSpecs[] = {
    {"z_image_bf16.safetensors", "diffusion_models", 12309866400ULL},
    {"qwen_3_4b.safetensors", "text_encoders", 8044982048ULL},
    {"ae.safetensors", "vae", 335304388ULL},
};

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool holds_musubi(const fs::path& packages) {
  if (path_exists(packages / "musubi_tuner")) return true;
  std::error_code ec;
  fs::directory_iterator entries(packages, ec);
  if (ec) return false;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("musubi_tuner-") || name.find("__editable__.musubi_tuner") != std::string::npos) return true;
  }
  return false;
}

ordered_json path_or_null(const std::optional<fs::path>& path) {
  return path ? ordered_json(path->string()) : ordered_json(nullptr);
}

}  // namespace

BaseFiles find_base_files(const fs::path& root, const std::optional<fs::path>& comfy) {
  return BaseFiles{
      .dit = find_base_file(root, comfy, {"z_image_bf16.safetensors", "z_image_de_turbo_v1_bf16.safetensors"},
                            "diffusion_models"),
      .text_encoder = find_base_file(root, comfy, {"qwen_3_4b.safetensors"}, "text_encoders"),
      .vae = find_base_file(root, comfy, {"ae.safetensors"}, "vae"),
  };
}

bool trainer_env_installed(const fs::path& root) {
  if (!path_exists(trainer_python_path(root)) || !path_exists(root / "musubi-tuner" / "src")) return false;
  if (!trainer_venv_has_torch(root)) return false;
  for (const auto& packages : trainer_site_packages_dirs(root)) {
    if (holds_musubi(packages)) return true;
  }
  return false;
}

ordered_json character_training_status(core::Guarded<core::InstallStatus>& training) {
  auto job = training.lock();
  const auto& logs = job->logs;
  const size_t first = logs.size() > kStatusLogLines ? logs.size() - kStatusLogLines : 0;
  return ordered_json{
      {"status", job->status},
      {"phase", job->phase},
      {"logs", std::vector<std::string>(logs.begin() + static_cast<std::ptrdiff_t>(first), logs.end())},
      {"step", job->download_progress},
      {"totalSteps", job->download_total},
  };
}

ordered_json character_trainer_status(const TrainingMembers& members) {
  const fs::path root = trainer_root_dir();
  const std::optional<fs::path> comfy = resolve_comfyui_path(members.comfyui_path);
  const bool env_ready = trainer_env_installed(root) && !members.trainer.needs_repair->load();
  const BaseFiles bases = find_base_files(root, comfy);

  ordered_json missing = ordered_json::array();
  const std::optional<fs::path>* found[] = {&bases.dit, &bases.text_encoder, &bases.vae};
  for (size_t i = 0; i < std::size(kBaseSpecs); ++i) {
    if (*found[i]) continue;
    missing.push_back(
        {{"filename", kBaseSpecs[i].filename}, {"subfolder", kBaseSpecs[i].subfolder}, {"bytes", kBaseSpecs[i].bytes}});
  }
  ordered_json install;
  {
    auto job = members.trainer.install->lock();
    install = {{"status", job->status}, {"logs", job->logs}};
  }
  // The suggestion compares drive letters, which paths here never carry.
  return ordered_json{
      {"envReady", env_ready},
      {"basesReady", bases.all()},
      {"missingBases", std::move(missing)},
      {"dit", path_or_null(bases.dit)},
      {"textEncoder", path_or_null(bases.text_encoder)},
      {"vae", path_or_null(bases.vae)},
      {"root", root.string()},
      {"customized", trainer_root_customized()},
      {"suggestedRoot", nullptr},
      {"install", std::move(install)},
  };
}

}  // namespace velto::training
