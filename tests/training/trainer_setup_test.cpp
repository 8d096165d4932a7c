#include "training/trainer_setup.h"

#include <gtest/gtest.h>

#include "comfy/comfy_test_fixture.h"
#include "core/paths.h"
#include "core/text.h"
#include "training/trainer_root.h"

namespace velto::training {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::comfy::read_file;
using test::comfy::wait_until;
using test::comfy::write_file;

TEST(TrainerSetupChoiceTest, InterpreterChoice) {
  struct Case {
    std::vector<std::string> versions;
    std::optional<size_t> expected;
  };
  const Case cases[] = {
      {{"3.13.1", "3.10.4", "3.12.2"}, 2},
      {{"3.11.2", "3.12.0"}, 0},  // the first entry is accepted
      {{"3.13.0"}, std::nullopt},
      {{"3.9.1", "3.11.0", "3.11.9", "3.10.0"}, 2},  // a later entry wins a tie
      {{"3.1x", "x.y", "3"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<KeptPython> kept;
    for (const auto& version : c.versions) kept.push_back({"/usr/bin/python" + version, version});
    EXPECT_EQ(choose_trainer_python(kept), c.expected) << (c.versions.empty() ? "none" : c.versions.front());
  }
}

TEST(TrainerSetupChoiceTest, WheelIndexByCapability) {
  using python::ComputeCapability;
  EXPECT_EQ(trainer_wheel_index(ComputeCapability{8, 6}, "http://127.0.0.1:9/").address, "http://127.0.0.1:9/whl/cu121");
  EXPECT_FALSE(trainer_wheel_index(ComputeCapability{8, 6}, "http://h").cuda128);
  auto blackwell = trainer_wheel_index(ComputeCapability{12, 0}, "http://h");
  EXPECT_EQ(blackwell.address, "http://h/whl/cu128");
  EXPECT_TRUE(blackwell.cuda128);
  EXPECT_EQ(trainer_wheel_index(std::nullopt, "http://h").address, "http://h/whl/cu121");
}

// The command with stand-in card tools first on a private PATH.
class InstallTrainerTest : public ::testing::Test {
 protected:
  InstallTrainerTest() {
    fs::create_directories(bin_);
    env_.set("PATH", bin_.string() + ":/usr/bin:/bin");
    for (const char* name : {"HIP_PATH", "ROCM_PATH", "CUDA_VISIBLE_DEVICES"}) env_.set(name, std::nullopt);
    tool("nvidia-smi", "exit 9");
    tool("rocm-smi", "exit 9");
  }
  void tool(const std::string& name, const std::string& body) {
    write_file(bin_ / name, "#!/bin/sh\n" + body + "\n");
    fs::permissions(bin_ / name, fs::perms::owner_all);
  }
  void nvidia(const std::string& capability) {
    tool("nvidia-smi",
         "case \"$1\" in\n"
         "  --query-gpu=compute_cap) echo '" + capability + "' ;;\n"
         "  --query-gpu=index,name,memory.total) echo '0, NVIDIA Test Card, 8188' ;;\n"
         "  --query-gpu=index,uuid,mig.mode.current) echo '0, GPU-1234, Disabled' ;;\n"
         "  *) exit 3 ;;\nesac");
  }
  core::InstallStatus finished() {
    EXPECT_TRUE(wait_until([&] { return members_.trainer.install->snapshot().status != "installing"; }, 60s));
    return members_.trainer.install->snapshot();
  }

  test::TempEnv env_;
  fs::path bin_ = env_.root() / "bin";
  fs::path chosen_ = env_.root() / "KH-Trainer";
  TrainingMembers members_;
};

TEST_F(InstallTrainerTest, PathsAreCheckedBeforeAnythingStarts) {
  write_file(core::config_json_path(), R"({"comfyui_port": 8190, "trainer_root": "/kept"})");
  struct Case {
    std::optional<std::string> path;
    std::string error;
  };
  const Case cases[] = {
      {" ~/train ", "\"~/train\" starts with ~, and this field never expands it"},
      {"train", "\"train\" is not an absolute path. Use a full path starting from the drive or root, for example "
                "/mnt/data/KH-Trainer."},
  };
  for (const auto& c : cases) {
    auto answer = install_character_trainer(members_, c.path);
    ASSERT_FALSE(answer) << answer->dump();
    EXPECT_TRUE(answer.error().starts_with(c.error)) << answer.error();
    EXPECT_EQ(members_.trainer.install->snapshot().status, "idle");
  }
  EXPECT_EQ(read_trainer_root_setting(), "/kept");

  members_.trainer.training->lock()->status = "running";
  auto refused = install_character_trainer(members_, std::nullopt);
  EXPECT_EQ(refused, std::unexpected(std::string("A character is being trained right now. Stop the training or wait "
                                                 "for it to finish, then set up the trainer.")));
  EXPECT_EQ(members_.trainer.install->snapshot().status, "idle");
  members_.trainer.training->lock()->status = "idle";

  members_.trainer.install->lock()->status = "installing";
  EXPECT_EQ(install_character_trainer(members_, "relative"),
            (nlohmann::ordered_json{{"status", "already_installing"}}));
  members_.trainer.install->lock()->status = "idle";

  fs::remove(core::config_json_path());
  fs::create_directories(core::config_json_path());  // the settings writer cannot read a folder
  auto unsaved = install_character_trainer(members_, chosen_.string());
  ASSERT_FALSE(unsaved);
  EXPECT_TRUE(unsaved.error().starts_with("Could not save the trainer folder in config.json: ")) << unsaved.error();
  EXPECT_EQ(members_.trainer.install->snapshot().status, "idle");
  EXPECT_FALSE(fs::exists(chosen_ / ".kh-write-check"));
}

TEST_F(InstallTrainerTest, AnAmdOnlyMachineIsRefusedBeforeAnythingIsCreated) {
  tool("rocm-smi", "echo 'device,Card Series,VRAM Total Memory (B)'; echo 'card0,AMD Radeon(TM) RX 7900 XTX,25753026560'");
  auto answer = install_character_trainer(members_, " " + chosen_.string() + " ");
  EXPECT_EQ(answer, (nlohmann::ordered_json{{"status", "installing"}}));
  EXPECT_EQ(read_trainer_root_setting(), chosen_.string());
  auto job = finished();
  EXPECT_EQ(job.status, "error");
  EXPECT_TRUE(job.phase.starts_with("Training a character needs a PyTorch build that can drive your AMD card")) << job.phase;
  EXPECT_TRUE(job.phase.ends_with("and nothing was downloaded.")) << job.phase;
  EXPECT_EQ(job.logs.front(), "Setting up the local character trainer...");
  EXPECT_FALSE(fs::exists(chosen_ / "models"));
  EXPECT_TRUE(members_.trainer.needs_repair->load());
}

TEST_F(InstallTrainerTest, ACardBelowTheFloorIsRefusedWrapped) {
  nvidia("7.5");
  ASSERT_TRUE(install_character_trainer(members_, chosen_.string()));
  auto job = finished();
  EXPECT_EQ(job.status, "error");
  EXPECT_TRUE(job.phase.starts_with("Setting up the trainer environment failed. ")) << job.phase;
  EXPECT_NE(job.phase.find("has compute capability 7.5."), std::string::npos) << job.phase;
  EXPECT_FALSE(fs::exists(chosen_ / "models"));
}

TEST_F(InstallTrainerTest, WithoutAPinnedSourceNothingIsDownloaded) {
  nvidia("8.6");
  ASSERT_TRUE(install_character_trainer(members_, std::nullopt));
  EXPECT_EQ(read_trainer_root_setting(), "");
  auto job = finished();
  EXPECT_EQ(job.status, "error");
  // Debian's python3 (3.11) is an accepted interpreter, so the set-up reaches the source.
  EXPECT_EQ(job.phase, "This build of Velto AI carries no checksum for the trainer source, so nothing was downloaded.");
  EXPECT_TRUE(fs::exists(trainer_root_dir() / "models"));
  EXPECT_FALSE(fs::exists(trainer_root_dir() / "musubi-tuner"));
}

// A bare repository whose tag v0.3.4 holds a trainer source tree; answers its commit.
std::string make_source_repository(const fs::path& work, const fs::path& bare) {
  write_file(work / "src" / "musubi_tuner" / "__init__.py", "");
  write_file(work / "pyproject.toml", "[project]\nname = \"musubi-tuner\"\nversion = \"0.3.4\"\n");
  const std::string git = "git -C '" + work.string() + "' -c user.name=t -c user.email=t@t ";
  const std::string script = "git init -q '" + work.string() + "' && " + git + "add -A && " + git +
                             "commit -qm source && " + git + "tag v0.3.4 && git clone -q --bare '" + work.string() +
                             "' '" + bare.string() + "' && " + git + "rev-parse HEAD > '" + (work / "HEAD.txt").string() + "'";
  EXPECT_EQ(std::system(script.c_str()), 0);
  return std::string(core::trim(read_file(work / "HEAD.txt")));
}

TEST_F(InstallTrainerTest, TheSourceMustNameThePinnedCommitBeforeTheEnvironmentIsBuilt) {
  nvidia("8.6");
  const fs::path bare = env_.root() / "musubi-tuner.git";
  const std::string commit = make_source_repository(env_.root() / "work", bare);
  TrainerSetupSources sources;
  sources.git_url = "file://" + bare.string();
  sources.wheel_index_base = "http://127.0.0.1:9";  // nothing listens there
  sources.archive_url = "http://127.0.0.1:9/musubi-tuner.zip";
  sources.archive_sha256 = std::string(64, '0');
  sources.retry_pause = 50ms;
  env_.set("PIP_RETRIES", "0");
  env_.set("PIP_DISABLE_PIP_VERSION_CHECK", "1");

  sources.pinned_commit = std::string(40, '0');
  ASSERT_TRUE(install_character_trainer(members_, chosen_.string(), sources));
  auto job = finished();
  EXPECT_EQ(job.status, "error");
  EXPECT_NE(job.phase.find("is not the pinned commit"), std::string::npos) << job.phase;
  EXPECT_FALSE(fs::exists(chosen_ / "musubi-tuner"));

  sources.pinned_commit = commit;
  ASSERT_TRUE(install_character_trainer(members_, chosen_.string(), sources));
  job = finished();
  EXPECT_EQ(job.status, "error");
  EXPECT_TRUE(fs::exists(chosen_ / "musubi-tuner" / ".git"));
  EXPECT_FALSE(fs::exists(trainer_source_marker(chosen_)));  // a clone carries no marker
  EXPECT_TRUE(std::any_of(job.logs.begin(), job.logs.end(), [](const std::string& line) {
    return line.starts_with("Could not get the trainer source as an archive (") &&
           line.ends_with("); getting it with git instead.");
  }));
  EXPECT_TRUE(fs::exists(trainer_python_path(chosen_)));
  // The closed index leaves pip without a torch wheel: the step's failure, wrapped with its last lines.
  EXPECT_TRUE(job.phase.starts_with("Setting up the trainer environment failed. ")) << job.phase;
  EXPECT_NE(job.phase.find("Last steps: "), std::string::npos) << job.phase;
  EXPECT_NE(job.phase.find("torch"), std::string::npos) << job.phase;
  EXPECT_TRUE(members_.trainer.needs_repair->load());
  bool wheel_line = false;
  for (const auto& line : job.logs) {
    wheel_line = wheel_line || line == "GPU compute capability: 8.x, PyTorch wheels: http://127.0.0.1:9/whl/cu121 "
                                       "(wheel index: http://127.0.0.1:9/whl/cu121)";
  }
  EXPECT_TRUE(wheel_line);
}

}  // namespace
}  // namespace velto::training
