#include "training/character_training.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>

#include "app/app_state.h"
#include "app/stop_all.h"
#include "app/training_members.h"
#include "comfy/api_standin.h"
#include "comfy/comfy_test_fixture.h"
#include "core/text.h"
#include "training/roomy_sources.h"
#include "training/trainer_root.h"
#include "training/training_run.h"
#include "training/training_sets.h"

namespace velto::training {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::comfy::add_torch;
using test::comfy::json;
using test::comfy::make_venv;
using test::comfy::pid_alive;
using test::comfy::read_file;
using test::comfy::site_packages;
using test::comfy::standins;
using test::comfy::wait_until;
using test::comfy::write_file;

TrainingStartArgs run_args(std::string set, std::string name, std::string trigger,
                           std::optional<uint32_t> steps = std::nullopt, std::optional<std::string> preset = std::nullopt) {
  return TrainingStartArgs{std::move(set), std::move(name), std::move(trigger), steps, std::move(preset)};
}

const json kCardArchs = json::array({"sm_50", "sm_60", "sm_70", "sm_75", "sm_80", "sm_86", "sm_90"});

TEST(TrainingTextsTest, MemoryRefusalsNameWholeGigabytesAndTheirReason) {
  EXPECT_EQ(training_gb_text(7680), "8");  // 7.5 rounds to the even 8
  EXPECT_EQ(training_gb_text(2560), "2");  // 2.5 rounds to the even 2
  EXPECT_EQ(training_gb_text(11264), "11");
  EXPECT_EQ(training_gb_text(8188), "8");

  struct Case {
    uint64_t mib;
    bool low_vram;
    bool cuda;
    std::optional<std::string> head;  // none: the card passes
    std::string reason;
  };
  const Case cases[] = {
      {8188, false, true, "This card has 8 GB of memory and the Normal training recipe needs 11 GB: it was proven",
       "Switch the trainer to Low VRAM"},
      {6144, true, true, "This card has 6 GB of memory and the local training recipe needs 8 GB: ",
       "even with the Low VRAM recipe the text encoder and the model's working set need that much"},
      {6144, false, true, "This card has 6 GB of memory and the local training recipe needs 11 GB: ",
       "it was proven on a 12 GB card with fp8 weights and block swapping, and below"},
      {16384, false, false, "This card has 16 GB of memory and the local training recipe needs 24 GB: ",
       "without fp8 weight storage this needs noticeably more headroom"},
      {11264, false, true, std::nullopt, ""},
      {7680, true, true, std::nullopt, ""},
      {24576, true, false, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto text = training_memory_refusal(c.mib, c.low_vram, c.cuda);
    if (!c.head) {
      EXPECT_EQ(text, std::nullopt) << c.mib;
      continue;
    }
    ASSERT_TRUE(text) << c.mib;
    EXPECT_TRUE(text->starts_with(*c.head)) << *text;
    EXPECT_NE(text->find(c.reason), std::string::npos) << *text;
  }
}

TEST(TrainingTextsTest, AFailedChildBecomesTheJobsEndState) {
  struct Case {
    std::string error;
    std::optional<uint64_t> vram;
    std::string status;
    std::string message_head;
    std::string message_tail;
  };
  const Case cases[] = {
      {"cancelled", 8188, "cancelled", "cancelled", "cancelled"},
      {"training failed (exit Some(1)).\nMoving to /x\nload\nstep\ntorch.OutOfMemoryError: CUDA", 24576, "error",
       "Training ran out of memory on the card. This card has 24 GB. Normal training needs 12 GB",
       "Last steps: load | step | torch.OutOfMemoryError: CUDA"},
      {"training failed (exit Some(1)).\nRuntimeError: OutOfMemoryError", std::nullopt, "error",
       "Training ran out of memory on the card. Normal training", "Some(1)). | RuntimeError: OutOfMemoryError"},
      {"training failed (exit Some(1)).\nline", std::nullopt, "error", "training failed (exit Some(1)).\nline",
       "line"},
  };
  for (const auto& c : cases) {
    core::Guarded<core::InstallStatus> job;
    record_training_failure(job, c.error, c.vram);
    auto state = job.snapshot();
    EXPECT_EQ(state.status, c.status) << c.error;
    EXPECT_TRUE(state.phase.starts_with(c.message_head)) << state.phase;
    EXPECT_TRUE(state.phase.ends_with(c.message_tail)) << state.phase;
  }
}

// A trainer folder with a real venv (the torch stand-in, the stand-in
// musubi-tuner source importable through a .pth file), the base files, four
// staged photos and stand-in card tools first on a private PATH.
class CharacterTrainingTest : public ::testing::Test {
 protected:
  CharacterTrainingTest() {
    fs::create_directories(bin_);
    env_.set("PATH", bin_.string() + ":/usr/bin:/bin");
    for (const char* name : {"HIP_PATH", "ROCM_PATH", "CUDA_VISIBLE_DEVICES", "COMFYUI_PATH", "KH_FAKE_MUSUBI_FAIL"}) {
      env_.set(name, std::nullopt);
    }
    env_.set("KH_FAKE_MUSUBI_LOG", calls_.string());
    tool("rocm-smi", "exit 9");
    tool("nvidia-smi", "exit 9");
    root_ = trainer_root_dir();
    fs::create_directories(root_);
    fs::copy(standins() / "musubi-tuner", root_ / "musubi-tuner", fs::copy_options::recursive);
    make_venv(root_ / "venv");
    write_file(site_packages(root_ / "venv") / "musubi.pth", (root_ / "musubi-tuner" / "src").string() + "\n");
    add_torch(root_ / "venv", "none");
    for (const char* name : {"z_image_bf16.safetensors", "qwen_3_4b.safetensors", "ae.safetensors"}) {
      write_file(root_ / "models" / name, "base");
    }
    stage_photos(4);
    state_.comfyui_host.set("127.0.0.1");
    state_.comfyui_port.set(9);  // nothing listens there
  }

  void tool(const std::string& name, const std::string& body) {
    write_file(bin_ / name, "#!/bin/sh\n" + body + "\n");
    fs::permissions(bin_ / name, fs::perms::owner_all);
  }
  void no_card() {
    tool("nvidia-smi", "exit 9");
    set_torch("none", json());
  }
  // An NVIDIA card that nvidia-smi and the torch stand-in both report.
  void card(uint64_t vram_mib) {
    tool("nvidia-smi",
         "case \"$1\" in\n"
         "  --query-gpu=compute_cap) echo '8.6' ;;\n"
         "  --query-gpu=index,name,memory.total) echo '0, NVIDIA Test Card, " + std::to_string(vram_mib) + "' ;;\n"
         "  --query-gpu=index,uuid,mig.mode.current) echo '0, GPU-1234, Disabled' ;;\n"
         "  *) exit 3 ;;\nesac");
    set_torch("cuda", {{"capability", {8, 6}}, {"archs", kCardArchs}, {"vram_mib", vram_mib},
                                {"name", "NVIDIA Test Card"}});
  }
  void set_torch(const std::string& answer, const json& card) {
    fs::remove(site_packages(root_ / "venv") / "torch" / "card.json");
    add_torch(root_ / "venv", answer, card);
  }
  void stage_photos(int count) {
    fs::remove_all(root_ / "train" / "Kite" / "img");
    for (int i = 0; i < count; ++i) {
      write_file(root_ / "train" / "Kite" / "img" / ("p" + std::to_string(i) + ".png"), "png");
      write_file(root_ / "train" / "Kite" / "img" / ("p" + std::to_string(i) + ".txt"), "kite");
    }
  }

  TrainingMembers members() { return app::training_members(state_); }
  std::expected<nlohmann::ordered_json, std::string> start(TrainingStartArgs args = run_args("Kite", "Kite", "kt")) {
    return start_character_training(members(), args, test::roomy_sources());
  }
  core::InstallStatus job() { return state_.training_status->snapshot(); }
  core::InstallStatus finished() {
    EXPECT_TRUE(wait_until([&] { return job().status != "running"; }, 60s)) << job().phase;
    return job();
  }
  // The recorded calls of the stand-in scripts, by script name.
  std::map<std::string, json> calls() {
    std::map<std::string, json> by_script;
    std::ifstream in(calls_);
    for (std::string line; std::getline(in, line);) {
      json call = json::parse(line);
      by_script[call["script"]] = call;
    }
    return by_script;
  }
  bool logged(const std::string& line) {
    auto logs = job().logs;
    return std::find(logs.begin(), logs.end(), line) != logs.end();
  }

  test::TempEnv env_;
  fs::path bin_ = env_.root() / "bin";
  fs::path calls_ = env_.root() / "calls.jsonl";
  fs::path root_;
  app::AppState state_{app::AppStateInit{}};
};

TEST_F(CharacterTrainingTest, TheFourStepsRunWithThePresetsAndRecipesArguments) {
  const fs::path set = root_ / "train" / "Kite";
  const std::string dataset = (set / "dataset.toml").string();
  const std::string dit = (root_ / "models" / "z_image_bf16.safetensors").string();
  const std::string te = (root_ / "models" / "qwen_3_4b.safetensors").string();
  const std::string vae = (root_ / "models" / "ae.safetensors").string();
  struct Case {
    const char* name;
    std::optional<std::string> preset;
    bool cuda;
    std::vector<std::string> training;  // the arguments after "--dataset_config" <path>
    std::string batch;
    std::string resolution;
  };
  const Case cases[] = {
      {"Normal, CUDA", std::nullopt, true,
       {"--sdpa", "--mixed_precision", "bf16", "--fp8_base", "--fp8_scaled", "--blocks_to_swap", "16",
        "--timestep_sampling", "shift", "--weighting_scheme", "none", "--discrete_flow_shift", "2.0",
        "--optimizer_type", "adamw8bit", "--learning_rate", "1e-4", "--gradient_checkpointing",
        "--max_data_loader_n_workers", "2", "--persistent_data_loader_workers", "--network_module",
        "networks.lora_zimage", "--network_dim", "32", "--max_train_steps", "1200", "--save_precision", "bf16",
        "--seed", "42"},
       "8", "768"},
      {"Low VRAM, CUDA", " low-vram ", true,
       {"--sdpa", "--mixed_precision", "bf16", "--fp8_base", "--fp8_scaled", "--blocks_to_swap", "28",
        "--timestep_sampling", "shift", "--weighting_scheme", "none", "--discrete_flow_shift", "2.0",
        "--optimizer_type", "adamw8bit", "--learning_rate", "1e-4", "--gradient_checkpointing",
        "--gradient_checkpointing_cpu_offload", "--max_data_loader_n_workers", "2",
        "--persistent_data_loader_workers", "--network_module", "networks.lora_zimage", "--network_dim", "16",
        "--max_train_steps", "1200", "--save_precision", "bf16", "--seed", "42"},
       "1", "512"},
      {"Normal, no CUDA", "Low VRAM", false,
       {"--sdpa", "--mixed_precision", "fp16", "--blocks_to_swap", "16", "--timestep_sampling", "shift",
        "--weighting_scheme", "none", "--discrete_flow_shift", "2.0", "--optimizer_type", "AdamW", "--learning_rate",
        "1e-4", "--gradient_checkpointing", "--max_data_loader_n_workers", "2", "--persistent_data_loader_workers",
        "--network_module", "networks.lora_zimage", "--network_dim", "32", "--max_train_steps", "1200",
        "--save_precision", "fp16", "--seed", "42"},
       "8", "768"},
      {"Low VRAM, no CUDA", "low-vram", false,
       {"--sdpa", "--mixed_precision", "fp16", "--blocks_to_swap", "28", "--timestep_sampling", "shift",
        "--weighting_scheme", "none", "--discrete_flow_shift", "2.0", "--optimizer_type", "AdamW", "--learning_rate",
        "1e-4", "--gradient_checkpointing", "--gradient_checkpointing_cpu_offload", "--max_data_loader_n_workers",
        "2", "--persistent_data_loader_workers", "--network_module", "networks.lora_zimage", "--network_dim", "16",
        "--max_train_steps", "1200", "--save_precision", "fp16", "--seed", "42"},
       "1", "512"},
  };
  const fs::path lora = root_ / "out" / "char_Kite_zimage.safetensors";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(calls_);
    fs::remove(lora);
    if (c.cuda) card(24576);
    else no_card();
    auto answer = start(run_args("Kite", "Kite", "kt", std::nullopt, c.preset));
    ASSERT_EQ(answer, (nlohmann::ordered_json{{"status", "running"}})) << (answer ? std::string() : answer.error());
    auto done = finished();
    ASSERT_EQ(done.status, "complete") << done.phase;
    EXPECT_EQ(done.phase, "Character ready: char_Kite_zimage.safetensors is saved at " + lora.string() +
                              " and already in the LoRA picker on the Image tab. Put 'kt' in a prompt with the LoRA "
                              "active.");
    EXPECT_EQ(done.download_progress, 1200u);
    EXPECT_EQ(done.download_total, 1200u);
    EXPECT_EQ(read_file(lora), "trained");
    EXPECT_TRUE(fs::exists(set / "character.json"));
    EXPECT_NE(read_file(set / "dataset.toml").find("resolution = [" + c.resolution + ", " + c.resolution + "]"),
              std::string::npos);
    EXPECT_NE(read_file(set / "dataset.toml").find("num_repeats = 37\n"), std::string::npos);
    EXPECT_TRUE(logged(std::string("Trainer setting: ") + (c.resolution == "512" ? "Low VRAM" : "Normal") + "."));
    EXPECT_TRUE(logged(c.cuda ? "Training recipe: bf16 mixed precision, fp8 weights on, optimizer adamw8bit."
                              : "Training recipe: fp16 mixed precision, fp8 weights off, optimizer AdamW."));
    EXPECT_TRUE(logged("Step 3/4: Training (1200 steps). This runs for a while, the counter follows every step."));

    auto ran = calls();
    ASSERT_EQ(ran.size(), 4u);
    EXPECT_EQ(ran["zimage_cache_latents"]["argv"], json({"--dataset_config", dataset, "--vae", vae}));
    EXPECT_EQ(ran["zimage_cache_text_encoder_outputs"]["argv"],
              json({"--dataset_config", dataset, "--text_encoder", te, "--batch_size", c.batch, "--fp8_llm"}));
    std::vector<std::string> training = {"--dit", dit, "--vae", vae, "--text_encoder", te, "--dataset_config", dataset};
    training.insert(training.end(), c.training.begin(), c.training.end());
    for (const std::string& tail : std::vector<std::string>{"--output_dir", (set / "out").string(), "--output_name", "char_Kite_zimage"}) {
      training.push_back(tail);
    }
    EXPECT_EQ(ran["zimage_train_network"]["argv"], json(training));
    EXPECT_EQ(ran["convert_lora"]["argv"],
              json({"--input", (set / "out" / "char_Kite_zimage.safetensors").string(), "--output", lora.string(),
                    "--target", "other"}));
    for (auto& [script, call] : ran) {
      EXPECT_EQ(call["cwd"], (root_ / "musubi-tuner").string()) << script;
      EXPECT_EQ(call["env"].contains("OMP_NUM_THREADS"), script == "zimage_train_network") << script;
      EXPECT_EQ(call["env"].value("PYTHONUTF8", ""), "1") << script;
      EXPECT_FALSE(call["env"].contains("HF_HOME")) << script;  // the default folder sets no cache variables
      if (c.cuda) {
        EXPECT_EQ(call["env"].value("CUDA_DEVICE_ORDER", ""), "PCI_BUS_ID") << script;
        EXPECT_EQ(call["env"].value("CUDA_VISIBLE_DEVICES", ""), "GPU-1234") << script;
      } else {
        EXPECT_FALSE(call["env"].contains("CUDA_VISIBLE_DEVICES")) << script;
      }
    }
    EXPECT_EQ(ran["zimage_train_network"]["env"].value("OMP_NUM_THREADS", ""), "1");
  }
}

TEST_F(CharacterTrainingTest, StepsAreClampedAndShownClamped) {
  for (const auto& [given, used] : {std::pair<uint32_t, std::string>{50, "100"}, {5000, "4000"}}) {
    fs::remove(calls_);
    ASSERT_TRUE(start(run_args("Kite", "Kite", "kt", given)));
    ASSERT_EQ(finished().status, "complete") << job().phase;
    EXPECT_TRUE(logged("Step 3/4: Training (" + used + " steps). This runs for a while, the counter follows every step."));
    auto argv = calls()["zimage_train_network"]["argv"];
    auto at = std::find(argv.begin(), argv.end(), "--max_train_steps");
    ASSERT_NE(at, argv.end());
    EXPECT_EQ(*(at + 1), used);
  }
}

TEST_F(CharacterTrainingTest, BasesInComfyUIAndTheLoraInItsLorasFolderAfterItsMemoryIsFreed) {
  test::comfy::ApiStandin comfy;
  const fs::path comfy_folder = env_.root() / "ComfyUI";
  fs::remove_all(root_ / "models");
  write_file(comfy_folder / "models" / "diffusion_models" / "z_image_de_turbo_v1_bf16.safetensors", "dit");
  write_file(comfy_folder / "models" / "text_encoders" / "qwen_3_4b.safetensors", "te");
  write_file(comfy_folder / "models" / "vae" / "ae.safetensors", "vae");
  state_.comfyui_path->set(comfy_folder.string());
  state_.comfyui_port.set(comfy.port());

  ASSERT_TRUE(start());
  auto done = finished();
  ASSERT_EQ(done.status, "complete") << done.phase;
  const fs::path lora = comfy_folder / "models" / "loras" / "char_Kite_zimage.safetensors";
  EXPECT_TRUE(done.phase.starts_with("Character ready: char_Kite_zimage.safetensors is saved at " + lora.string()));
  EXPECT_TRUE(fs::exists(lora));
  EXPECT_TRUE(logged("Freed ComfyUI's cached models to make room for training."));
  auto requests = json::parse(test::http_request(comfy.port(), "GET", "/__log").body);
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const json& r) {
    return r["method"] == "POST" && r["path"] == "/free";
  })) << requests.dump();
  EXPECT_EQ(calls()["zimage_train_network"]["argv"][1],
            (comfy_folder / "models" / "diffusion_models" / "z_image_de_turbo_v1_bf16.safetensors").string());

  // ComfyUI on another host is never asked; the run goes on.
  state_.comfyui_host.set("comfy.invalid");
  state_.comfyui_port.set(8188);
  ASSERT_TRUE(start());
  ASSERT_EQ(finished().status, "complete") << job().phase;
  EXPECT_TRUE(logged("Did not free ComfyUI's VRAM (http://comfy.invalid:8188): ComfyUI is configured on another "
                     "host, so its VRAM is not this machine's to free"));
}

TEST_F(CharacterTrainingTest, StartRefusalsPutTheirSentenceIntoTheJob) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    TrainingStartArgs args;
    std::string code;
    std::string sentence;
  };
  const Case cases[] = {
      {"empty trigger", [] {}, run_args("Kite", "Kite", " ** "), "invalid arguments", "Set, name and trigger word are required."},
      {"three photos", [&] { stage_photos(3); }, run_args("Kite", "Kite", "kt"), "not_enough_photos",
       "Need at least 4 staged photos to train."},
      {"captions only", [&] { fs::remove_all(root_ / "train" / "Kite" / "img"); write_file(root_ / "train" / "Kite" / "img" / "a.txt", "x"); },
       run_args("Kite", "Kite", "kt"), "not_enough_photos", "Need at least 4 staged photos to train."},
      {"a base file missing", [&] { fs::remove(root_ / "models" / "ae.safetensors"); }, run_args("Kite", "Kite", "kt"),
       "bases_missing",
       "The Z-Image training base files are missing (z_image_bf16 / qwen_3_4b / ae). Get them from the Model "
       "Manager, then train again."},
      {"no environment", [&] { fs::remove(root_ / "venv" / "bin" / "python"); }, run_args("Kite", "Kite", "kt"),
       "trainer_not_installed", "Trainer environment is missing. Run the trainer install first."},
      {"the set-up is running", [&] { state_.trainer_install->lock()->status = "installing"; },
       run_args("Kite", "Kite", "kt"), "trainer_not_installed",
       "The trainer is being set up right now. Wait for it to finish, then train."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto answer = start(c.args);
    EXPECT_EQ(answer, std::unexpected(c.code));
    auto state = job();
    EXPECT_EQ(state.status, "error");
    EXPECT_EQ(state.phase, c.sentence);
    EXPECT_EQ(state.logs.front(), "Preparing the training run...");
    EXPECT_EQ(state.logs.back(), c.sentence);
    if (c.code == "invalid arguments") {
      EXPECT_EQ(state.logs.size(), 2u);
    }
  }
  EXPECT_FALSE(fs::exists(calls_));
}

TEST_F(CharacterTrainingTest, AStartWhileRunningChangesNothing) {
  {
    auto locked = state_.training_status->lock();
    locked->status = "running";
    locked->phase = "Step 2/4";
    locked->logs = {"kept"};
    locked->download_progress = 7;
  }
  EXPECT_EQ(start(), (nlohmann::ordered_json{{"status", "already_running"}}));
  auto state = job();
  EXPECT_EQ(state.phase, "Step 2/4");
  EXPECT_EQ(state.logs, std::vector<std::string>{"kept"});
  EXPECT_EQ(state.download_progress, 7u);
}

TEST_F(CharacterTrainingTest, ChildFailuresEndTheRunWithTheirText) {
  struct Case {
    std::string fail;
    std::string head;
    std::string tail;
  };
  const Case cases[] = {
      {"zimage_train_network:oom", "Training ran out of memory on the card. This card has 24 GB. Normal training",
       "Last steps: training failed (exit Some(1)). | loading model | torch.OutOfMemoryError: CUDA out of memory. "
       "Tried to allocate 2.00 GiB"},
      {"zimage_cache_latents:exit3", "latent cache failed (exit Some(3)).\nline 9\n", "\nline 20"},
      {"zimage_train_network:nowrite", "Training finished but the LoRA file was not written.",
       "Training finished but the LoRA file was not written."},
  };
  card(24576);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail);
    env_.set("KH_FAKE_MUSUBI_FAIL", c.fail);
    ASSERT_TRUE(start());
    auto done = finished();
    EXPECT_EQ(done.status, "error");
    EXPECT_TRUE(done.phase.starts_with(c.head)) << done.phase;
    EXPECT_TRUE(done.phase.ends_with(c.tail)) << done.phase;
  }
}

TEST_F(CharacterTrainingTest, ACardWithTooLittleMemoryIsRefusedBeforeAnyChild) {
  card(8188);
  ASSERT_TRUE(start());
  auto done = finished();
  EXPECT_EQ(done.status, "error");
  EXPECT_TRUE(done.phase.starts_with("This card has 8 GB of memory and the Normal training recipe needs 11 GB")) << done.phase;
  EXPECT_TRUE(logged("Training on NVIDIA Test Card (index 0, the card with the most memory, 8 GB)."));
  EXPECT_FALSE(fs::exists(calls_));
}

TEST_F(CharacterTrainingTest, AFailedRepairIsShownAndMarksTheEnvironment) {
  // musubi_tuner no longer imports: the check asks for a repair, which stops where the source's commit cannot be learned.
  fs::remove(site_packages(root_ / "venv") / "musubi.pth");
  ASSERT_TRUE(start());
  auto done = finished();
  EXPECT_EQ(done.status, "error");
  EXPECT_TRUE(done.phase.starts_with(test::kNoTagCommitStart) && done.phase.ends_with(test::kNoTagCommitEnd))
      << done.phase;
  EXPECT_TRUE(logged("Repairing it now, no action needed. Your training images and base models are left alone."));
  EXPECT_TRUE(state_.trainer_flag->load());
  EXPECT_FALSE(fs::exists(calls_));
}

// A run held in its training step by the stand-in script and its grandchild.
TEST_F(CharacterTrainingTest, CancelAndStopEverythingEndTheTrainingChildsTree) {
  env_.set("KH_FAKE_MUSUBI_FAIL", "zimage_train_network:sleep");
  const fs::path pids = calls_.string() + ".pids";
  struct Row {
    const char* name;
    std::function<void()> stop;
    std::string status;
    std::string head;
  } rows[] = {
      {"cancel", [&] { cancel_character_training(app::character_trainer_state(state_)); }, "cancelled", "cancelled"},
      {"stop everything",
       [&] {
         ::testing::internal::CaptureStdout();
         app::stop_all_backends(state_, 0ms);
         EXPECT_NE(::testing::internal::GetCapturedStdout().find("[Trainer] Training stopped (explicit shutdown)"),
                   std::string::npos);
       },
       "error", "training failed (exit Some(137))."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(pids);
    ASSERT_TRUE(start());
    ASSERT_TRUE(wait_until([&] { return fs::exists(pids) && read_file(pids).ends_with("\n"); }, 60s)) << job().phase;
    EXPECT_EQ(clear_training_set(root_, "Kite", *state_.training_status),
              std::unexpected(std::string("training is running; stop it before clearing a set")));
    std::istringstream ids(read_file(pids));
    pid_t child = 0, grandchild = 0;
    ids >> child >> grandchild;
    row.stop();
    auto done = finished();
    EXPECT_EQ(done.status, row.status);
    EXPECT_TRUE(done.phase.starts_with(row.head)) << done.phase;
    EXPECT_TRUE(wait_until([&] { return !pid_alive(child) && !pid_alive(grandchild); }, 10s));
  }
}

}  // namespace
}  // namespace velto::training
