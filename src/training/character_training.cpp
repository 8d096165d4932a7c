#include "training/character_training.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <fstream>
#include <system_error>
#include <thread>

#include "backends/memory_release.h"
#include "core/errors.h"
#include "core/text.h"
#include "engine/gpu_selection.h"
#include "files/character_marker.h"
#include "files/character_names.h"
#include "process/child_env_scrub.h"
#include "training/comfy_paths.h"
#include "training/trainer_probe.h"
#include "training/trainer_root.h"
#include "training/trainer_texts.h"
#include "training/training_run.h"
#include "training/trainer_status.h"

namespace velto::training {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRepairHint =
    "Check that you are online and that the drive has room (the environment needs about 3 GB), then press Set up "
    "trainer in Dudoziruz Uroved to install it again.";

struct TrainingRun {
  fs::path root;
  std::string set;
  fs::path images;
  fs::path python;
  fs::path dit;
  fs::path text_encoder;
  fs::path vae;
  engine::GpuSelection selection;
  std::string app_python;
  std::string name;
  fs::path output;
  std::string trigger;
  std::expected<std::string, backends::FreeOutcome> comfy_base;
  CharacterTrainerState trainer;
  uint64_t photos = 0;
  uint32_t steps = 0;
  bool low_vram = false;
  TrainerSetupSources sources;
};

uint64_t count_photos(const fs::path& images) {
  uint64_t count = 0;
  std::error_code ec;
  for (fs::directory_iterator it(images, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string ext = core::to_lower_ascii(it->path().extension().string());
    if (ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp") ++count;
  }
  return count;
}

std::string vram_text(std::optional<uint64_t> mib) {
  return mib ? training_gb_text(*mib) + " GB" : std::string("memory unknown");
}

class Run {
 public:
  explicit Run(TrainingRun run) : run_(std::move(run)), job_(*run_.trainer.training) {}

  void go() {
    const fs::path set_folder = run_.root / "train" / run_.set;
    std::error_code ec;
    fs::create_directories(set_folder / "cache", ec);
    fs::create_directories(set_folder / "out", ec);
    dataset_ = set_folder / "dataset.toml";
    if (auto written = write_dataset(set_folder); !written) {
      return status("error", "could not write dataset config: " + written.error());
    }

    const auto [nvidia, amd] = engine::gpu_vendor_flags();
    const std::optional<std::string> vendor = nvidia ? std::optional<std::string>("NVIDIA")
                                              : amd  ? std::optional<std::string>("AMD")
                                                     : std::nullopt;
    pick_ = pick_training_gpu(run_.selection);
    if (!pick_) {
      log("Could not identify a single NVIDIA card to pin the run to; letting the driver pick.");
    } else {
      log("Training on " + pick_->name + " (index " + std::to_string(pick_->index) + ", " + pick_->reason + ", " +
          vram_text(pick_->memory_mib) + ").");
    }

    auto probe = checked_environment(vendor);
    if (!probe) return;
    const std::optional<std::pair<uint32_t, uint32_t>> capability = probe->capability;
    if (capability) {
      if (auto refusal = compute_capability_floor_text(capability->first, capability->second,
                                                       pick_ ? pick_->name : std::string("This GPU"))) {
        return status("error", *refusal);
      }
    }
    const bool cuda = capability.has_value();
    log(std::string("Training recipe: ") + (cuda ? "bf16" : "fp16") + " mixed precision, fp8 weights " +
        (cuda ? "on" : "off") + ", optimizer " + (cuda ? "adamw8bit" : "AdamW") + ".");
    vram_ = probe->vram_mib;
    if (vram_) {
      if (auto refusal = training_memory_refusal(*vram_, run_.low_vram, cuda)) return status("error", *refusal);
    }

    if (cancelled()) return;
    status("running", "Step 1/4: Caching image latents...");
    process::ChildCommand latents = child();
    latents.arg("src/musubi_tuner/zimage_cache_latents.py").arg("--dataset_config").arg(dataset_.string())
        .arg("--vae").arg(run_.vae.string());
    if (!run_child(latents, "latent cache")) return;

    if (cancelled()) return;
    status("running", "Step 2/4: Caching text encoder outputs...");
    process::ChildCommand texts = child();
    texts.arg("src/musubi_tuner/zimage_cache_text_encoder_outputs.py").arg("--dataset_config").arg(dataset_.string())
        .arg("--text_encoder").arg(run_.text_encoder.string()).arg("--batch_size").arg(run_.low_vram ? "1" : "8")
        .arg("--fp8_llm");
    if (!run_child(texts, "text encoder cache")) return;

    if (cancelled()) return;
    free_comfy_memory();
    status("running", "Step 3/4: Training (" + std::to_string(run_.steps) +
                          " steps). This runs for a while, the counter follows every step.");
    const std::string output_name = "char_" + run_.name + "_zimage";
    if (!run_child(training_child(set_folder, output_name, cuda), "training")) return;

    if (cancelled()) return;
    status("running", "Step 4/4: Converting the LoRA for ComfyUI...");
    const fs::path trained = set_folder / "out" / (output_name + ".safetensors");
    if (!fs::exists(trained, ec)) return status("error", "Training finished but the LoRA file was not written.");
    fs::create_directories(run_.output, ec);
    const fs::path destination = run_.output / (output_name + ".safetensors");
    process::ChildCommand convert = child();
    convert.arg("src/musubi_tuner/convert_lora.py").arg("--input").arg(trained.string()).arg("--output")
        .arg(destination.string()).arg("--target").arg("other");
    if (!run_child(convert, "lora convert")) return;

    files::write_character_marker(set_folder, destination);
    status("complete", "Character ready: " + output_name + ".safetensors is saved at " + destination.string() +
                           " and already in the LoRA picker on the Image tab. Put '" + run_.trigger +
                           "' in a prompt with the LoRA active.");
    spdlog::info("character training complete");
  }

 private:
  void log(std::string line) { push_trainer_log_line(job_, std::move(line)); }
  void status(std::string_view word, std::string_view message) { set_trainer_status(job_, word, message); }

  // Ends the run as cancelled when the flag is up.
  bool cancelled() {
    if (!run_.trainer.cancel->load()) return false;
    status("cancelled", kTrainerCancelled);
    return true;
  }

  std::expected<void, std::string> write_dataset(const fs::path& set_folder) {
    const std::string text = training_dataset_toml(run_.images, set_folder / "cache", run_.low_vram,
                                                   training_num_repeats(run_.steps, run_.photos));
    std::ofstream out(dataset_, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(core::os_error_text(errno));
    out << text;
    out.close();
    if (!out) return std::unexpected(core::os_error_text(errno));
    return {};
  }

  // The environment check, with the repair when it reports a problem; none
  // when the run ended.
  std::optional<TrainerProbe> checked_environment(const std::optional<std::string>& vendor) {
    status("running", "Checking the training environment...");
    TrainerProbe first =
        probe_trainer_env(run_.root, run_.python, vendor, pick_, "first check", run_.sources.check_limit);
    if (std::holds_alternative<ProbeReady>(first.outcome)) {
      run_.trainer.needs_repair->store(false);
      return first;
    }
    const std::string diagnosis = probe_outcome_text(first.outcome);
    log(diagnosis);
    log("Repairing it now, no action needed. Your training images and base models are left alone.");
    const bool repair = std::holds_alternative<ProbeTorchBroken>(first.outcome) ||
                        std::holds_alternative<ProbeCardNewerThanBuild>(first.outcome) ||
                        std::holds_alternative<ProbeNoUsableGpu>(first.outcome);
    TrainerSetupRun setup{
        .root = run_.root,
        .app_python = run_.app_python,
        .repair = repair,
        .job = run_.trainer.training,
        .running_word = "running",
        .trainer = run_.trainer,
        .pick = pick_,
        .sources = run_.sources,
    };
    if (auto repaired = setup_trainer_env(setup); !repaired) {
      if (repaired.error() == kTrainerCancelled) {
        status("cancelled", kTrainerCancelled);
        return std::nullopt;
      }
      run_.trainer.needs_repair->store(true);
      status("error", is_complete_trainer_message(repaired.error())
                          ? repaired.error()
                          : trainer_failure_text(diagnosis + " The automatic repair stopped before it finished.",
                                                 kRepairHint, repaired.error()));
      return std::nullopt;
    }
    TrainerProbe second =
        probe_trainer_env(run_.root, run_.python, vendor, pick_, "after repair", run_.sources.check_limit);
    if (!std::holds_alternative<ProbeReady>(second.outcome)) {
      run_.trainer.needs_repair->store(true);
      const auto logs = job_.snapshot().logs;
      std::string detail;
      for (size_t i = logs.size() > 8 ? logs.size() - 8 : 0; i < logs.size(); ++i) {
        detail += (detail.empty() ? "" : " | ") + logs[i];
      }
      status("error", trainer_failure_text(probe_outcome_text(second.outcome) + " The automatic repair did not fix it.",
                                           kRepairHint, detail));
      return std::nullopt;
    }
    run_.trainer.needs_repair->store(false);
    log("Trainer environment repaired, starting the run.");
    return second;
  }

  process::ChildCommand child() {
    process::ChildCommand command(run_.python.string());
    core::scrub_child_env(command);
    command.cwd = run_.root / "musubi-tuner";
    trainer_cache_env(command, run_.root, trainer_root_customized());
    if (pick_) apply_gpu_pin(command, *pick_);
    return command;
  }

  process::ChildCommand training_child(const fs::path& set_folder, const std::string& output_name, bool cuda) {
    process::ChildCommand command = child();
    command.set_env("OMP_NUM_THREADS", "1");
    const std::string precision = cuda ? "bf16" : "fp16";
    command.arg("src/musubi_tuner/zimage_train_network.py")
        .arg("--dit").arg(run_.dit.string()).arg("--vae").arg(run_.vae.string())
        .arg("--text_encoder").arg(run_.text_encoder.string()).arg("--dataset_config").arg(dataset_.string())
        .arg("--sdpa").arg("--mixed_precision").arg(precision);
    if (cuda) command.arg("--fp8_base").arg("--fp8_scaled");
    command.arg("--blocks_to_swap").arg(run_.low_vram ? "28" : "16")
        .arg("--timestep_sampling").arg("shift").arg("--weighting_scheme").arg("none")
        .arg("--discrete_flow_shift").arg("2.0")
        .arg("--optimizer_type").arg(cuda ? "adamw8bit" : "AdamW").arg("--learning_rate").arg("1e-4")
        .arg("--gradient_checkpointing");
    if (run_.low_vram) command.arg("--gradient_checkpointing_cpu_offload");
    command.arg("--max_data_loader_n_workers").arg("2").arg("--persistent_data_loader_workers")
        .arg("--network_module").arg("networks.lora_zimage").arg("--network_dim").arg(run_.low_vram ? "16" : "32")
        .arg("--max_train_steps").arg(std::to_string(run_.steps)).arg("--save_precision").arg(precision)
        .arg("--seed").arg("42")
        .arg("--output_dir").arg((set_folder / "out").string()).arg("--output_name").arg(output_name);
    return command;
  }

  bool run_child(const process::ChildCommand& command, std::string_view label) {
    auto ran = run_trainer_child(command, label, trainer_child_run(run_.trainer, run_.trainer.training));
    if (ran) return true;
    record_training_failure(job_, ran.error(), vram_);
    return false;
  }

  void free_comfy_memory() {
    const backends::FreeOutcome outcome =
        run_.comfy_base ? backends::comfy_post_free(*run_.comfy_base) : run_.comfy_base.error();
    if (outcome.kind == backends::FreeOutcome::Kind::kNotFreed) {
      log("Did not free ComfyUI's VRAM (" + outcome.target + "): " + outcome.why);
    } else {
      log("Freed ComfyUI's cached models to make room for training.");
    }
  }

  TrainingRun run_;
  core::Guarded<core::InstallStatus>& job_;
  fs::path dataset_;
  std::optional<TrainingGpuPick> pick_;
  std::optional<uint64_t> vram_;
};

}  // namespace

std::string training_gb_text(uint64_t mib) {
  // The default rounding mode rounds a half to the even neighbour.
  const int previous = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const double gb = std::nearbyint(static_cast<double>(mib) / 1024.0);
  std::fesetround(previous);
  return std::to_string(static_cast<uint64_t>(gb));
}

std::optional<std::string> training_memory_refusal(uint64_t vram_mib, bool low_vram, bool cuda_recipe) {
  const uint64_t low_need = cuda_recipe ? 7680 : 24576;
  const uint64_t need = cuda_recipe ? (low_vram ? 7680 : 11264) : 24576;
  if (vram_mib >= need) return std::nullopt;
  const std::string head = "This card has " + training_gb_text(vram_mib) + " GB of memory and the ";
  if (!low_vram && vram_mib >= low_need) {
    return head + "Normal training recipe needs " + training_gb_text(need) +
           " GB: it was proven on a 12 GB card with fp8 weights and block swapping. Switch the trainer to Low VRAM "
           "in the Train tab and press Create again, or train the same character in Cloud mode.";
  }
  const std::string reason = !cuda_recipe ? "without fp8 weight storage this needs noticeably more headroom"
                             : low_vram   ? "even with the Low VRAM recipe the text encoder and the model's working "
                                            "set need that much"
                                          : "it was proven on a 12 GB card with fp8 weights and block swapping";
  return head + "local training recipe needs " + training_gb_text(need) + " GB: " + reason +
         ", and below that the first training step runs out of memory after both cache steps. Dudoziruz Uroved in "
         "Cloud mode trains the same character without this limit.";
}

void record_training_failure(core::Guarded<core::InstallStatus>& job, std::string_view error,
                             std::optional<uint64_t> vram_mib) {
  if (error == kTrainerCancelled) return set_trainer_status(job, "cancelled", kTrainerCancelled);
  const std::string lower = core::to_lower_ascii(error);
  if (lower.find("out of memory") != std::string::npos || lower.find("outofmemoryerror") != std::string::npos) {
    const std::string card = vram_mib ? " This card has " + training_gb_text(*vram_mib) + " GB." : std::string();
    return set_trainer_status(
        job, "error",
        "Training ran out of memory on the card." + card +
            " Normal training needs 12 GB free on the card while it runs, Low VRAM about 8 GB: close other apps that "
            "use it (a browser playing video, a game, ComfyUI with a model loaded), then press Create again. If the "
            "card has less than 12 GB, switch the trainer to Low VRAM in the Train tab, or train the same character "
            "in Cloud mode without this limit. Last steps: " +
            last_log_lines(error));
  }
  set_trainer_status(job, "error", error);
}

std::expected<nlohmann::ordered_json, std::string> start_character_training(const TrainingMembers& members,
                                                                            const TrainingStartArgs& args,
                                                                            const TrainerSetupSources& sources) {
  const CharacterTrainerState& trainer = members.trainer;
  core::Guarded<core::InstallStatus>& job = *trainer.training;
  const bool low_vram = args.preset && core::trim(*args.preset) == "low-vram";
  {
    auto locked = job.lock();
    if (locked->status == "running") return nlohmann::ordered_json{{"status", "already_running"}};
    locked->status = "running";
    locked->logs.clear();
    locked->download_progress = 0;
    locked->download_total = 0;
    locked->logs.emplace_back("Preparing the training run...");
  }
  spdlog::info("character training start");
  auto refuse = [&](std::string_view sentence, std::string code) -> std::expected<nlohmann::ordered_json, std::string> {
    set_trainer_status(job, "error", sentence);
    return std::unexpected(std::move(code));
  };

  TrainingRun run;
  run.set = files::safe_name(args.set_id);
  run.name = files::safe_name(args.name);
  run.trigger = files::safe_name(args.trigger_word);
  if (run.set.empty() || run.name.empty() || run.trigger.empty()) {
    return refuse("Set, name and trigger word are required.", "invalid arguments");
  }
  run.steps = args.steps ? std::clamp<uint32_t>(*args.steps, 100, 4000) : 1200;
  run.low_vram = low_vram;
  push_trainer_log_line(job, std::string("Trainer setting: ") + (low_vram ? "Low VRAM" : "Normal") + ".");

  // A set-up running on the same folder would change the environment under the run.
  if (trainer.install->lock()->status == "installing") {
    return refuse("The trainer is being set up right now. Wait for it to finish, then train.",
                  "trainer_not_installed");
  }
  run.root = trainer_root_dir();
  const std::optional<fs::path> comfy = resolve_comfyui_path(members.comfyui_path);
  run.python = trainer_python_path(run.root);
  std::error_code ec;
  if (!fs::exists(run.python, ec)) {
    return refuse("Trainer environment is missing. Run the trainer install first.", "trainer_not_installed");
  }
  run.app_python = members.python_path->snapshot();
  const BaseFiles bases = find_base_files(run.root, comfy);
  if (!bases.all()) {
    return refuse(
        "The Z-Image training base files are missing (z_image_bf16 / qwen_3_4b / ae). Get them from the Model "
        "Manager, then train again.",
        "bases_missing");
  }
  run.dit = *bases.dit;
  run.text_encoder = *bases.text_encoder;
  run.vae = *bases.vae;
  run.images = run.root / "train" / run.set / "img";
  run.photos = count_photos(run.images);
  if (run.photos < 4) return refuse("Need at least 4 staged photos to train.", "not_enough_photos");
  run.output = comfy ? comfy_loras_dir(*comfy) : run.root / "out";
  run.comfy_base = backends::comfy_local_base_url(members.comfyui_host ? members.comfyui_host->snapshot() : "localhost",
                                                  members.comfyui_port ? members.comfyui_port->snapshot() : 8188);
  if (members.gpu_selection) run.selection = members.gpu_selection->snapshot();
  run.trainer = trainer;
  run.sources = sources;
  trainer.cancel->store(false);
  std::thread([run = std::move(run)]() mutable { Run(std::move(run)).go(); }).detach();
  return nlohmann::ordered_json{{"status", "running"}};
}

}  // namespace velto::training
