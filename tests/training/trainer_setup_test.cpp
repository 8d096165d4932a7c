#include "training/trainer_setup.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sched.h>

#include <cerrno>
#include <cstring>

#include "comfy/comfy_test_fixture.h"
#include "core/sha256_file.h"
#include "model_servers/standin_server.h"
#include "python/private_python_setup.h"
#include "python/python_probe.h"
#include "core/paths.h"
#include "core/text.h"
#include "training/trainer_root.h"
#include "training/roomy_sources.h"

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
    auto answer = install_character_trainer(members_, c.path, test::roomy_sources());
    ASSERT_FALSE(answer) << answer->dump();
    EXPECT_TRUE(answer.error().starts_with(c.error)) << answer.error();
    EXPECT_EQ(members_.trainer.install->snapshot().status, "idle");
  }
  EXPECT_EQ(read_trainer_root_setting(), "/kept");

  members_.trainer.training->lock()->status = "running";
  auto refused = install_character_trainer(members_, std::nullopt, test::roomy_sources());
  EXPECT_EQ(refused, std::unexpected(std::string("A character is being trained right now. Stop the training or wait "
                                                 "for it to finish, then set up the trainer.")));
  EXPECT_EQ(members_.trainer.install->snapshot().status, "idle");
  members_.trainer.training->lock()->status = "idle";

  members_.trainer.install->lock()->status = "installing";
  EXPECT_EQ(install_character_trainer(members_, "relative", test::roomy_sources()),
            (nlohmann::ordered_json{{"status", "already_installing"}}));
  members_.trainer.install->lock()->status = "idle";

  fs::remove(core::config_json_path());
  fs::create_directories(core::config_json_path());  // the settings writer cannot read a folder
  auto unsaved = install_character_trainer(members_, chosen_.string(), test::roomy_sources());
  ASSERT_FALSE(unsaved);
  EXPECT_TRUE(unsaved.error().starts_with("Could not save the trainer folder in config.json: ")) << unsaved.error();
  EXPECT_EQ(members_.trainer.install->snapshot().status, "idle");
  EXPECT_FALSE(fs::exists(chosen_ / ".kh-write-check"));
}

TEST_F(InstallTrainerTest, AnAmdOnlyMachineIsRefusedBeforeAnythingIsCreated) {
  tool("rocm-smi", "echo 'device,Card Series,VRAM Total Memory (B)'; echo 'card0,AMD Radeon(TM) RX 7900 XTX,25753026560'");
  auto answer = install_character_trainer(members_, " " + chosen_.string() + " ", test::roomy_sources());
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
  ASSERT_TRUE(install_character_trainer(members_, chosen_.string(), test::roomy_sources()));
  auto job = finished();
  EXPECT_EQ(job.status, "error");
  EXPECT_TRUE(job.phase.starts_with("Setting up the trainer environment failed. ")) << job.phase;
  EXPECT_NE(job.phase.find("has compute capability 7.5."), std::string::npos) << job.phase;
  EXPECT_FALSE(fs::exists(chosen_ / "models"));
}

TEST_F(InstallTrainerTest, WithoutTheTagsCommitNothingIsDownloaded) {
  nvidia("8.6");
  ASSERT_TRUE(install_character_trainer(members_, std::nullopt, test::roomy_sources()));
  EXPECT_EQ(read_trainer_root_setting(), "");
  auto job = finished();
  EXPECT_EQ(job.status, "error");
  // Debian's python3 (3.11) is an accepted interpreter, so the set-up reaches the source.
  EXPECT_TRUE(job.phase.starts_with(test::kNoTagCommitStart) && job.phase.ends_with(test::kNoTagCommitEnd))
      << job.phase;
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
  TrainerSetupSources sources = test::roomy_sources();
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
  EXPECT_NE(job.phase.find("is not commit " + std::string(40, '0') + ", so it was removed and not used."),
            std::string::npos)
      << job.phase;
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

// A kept source, so that the set-up runs on to the environment without a
// download; a closed wheel index then ends it at the PyTorch step.
TrainerSetupSources closed_index_sources() {
  TrainerSetupSources sources = test::roomy_sources();
  sources.wheel_index_base = "http://127.0.0.1:9";  // nothing listens there
  sources.retry_pause = 50ms;
  return sources;
}

void keep_source(const fs::path& root) {
  write_file(root / "musubi-tuner" / "src" / "musubi_tuner" / "__init__.py", "");
  write_file(trainer_source_marker(root), "v0.3.4");
}

bool logged(const core::InstallStatus& job, const std::function<bool(const std::string&)>& match) {
  return std::any_of(job.logs.begin(), job.logs.end(), match);
}

TEST_F(InstallTrainerTest, AnEnvironmentBuiltWithPython39IsRebuiltWithClear) {
  nvidia("8.6");
  env_.set("PIP_RETRIES", "0");
  env_.set("PIP_DISABLE_PIP_VERSION_CHECK", "1");
  keep_source(chosen_);
  const fs::path old_python = trainer_python_path(chosen_);
  write_file(old_python, "#!/bin/sh\nprintf '3.9.18\\n64\\nx86_64\\n'\n");
  fs::permissions(old_python, fs::perms::owner_all);
  write_file(chosen_ / "venv" / "lib" / "python3.9" / "site-packages" / "old.txt", "left from 3.9");

  ASSERT_TRUE(install_character_trainer(members_, chosen_.string(), closed_index_sources()));
  auto job = finished();
  EXPECT_TRUE(logged(job, [](const std::string& line) {
    return line.starts_with("The trainer environment was built with Python 3.9.18, which the trainer cannot use (it "
                            "needs 3.10, 3.11 or 3.12). Rebuilding it with Python 3.") &&
           line.ends_with(", your training images and base models are left alone.");
  }));
  // "--clear" emptied the old environment before the new one was made in its place.
  EXPECT_FALSE(fs::exists(chosen_ / "venv" / "lib" / "python3.9"));
  auto probe = python::probe_python_version_and_bits(old_python.string());
  ASSERT_TRUE(probe);
  EXPECT_TRUE(accepted_trainer_python(probe->version)) << probe->version;
  EXPECT_EQ(job.status, "error");  // the closed index, at the next step
  EXPECT_NE(job.phase.find("torch"), std::string::npos) << job.phase;
}

// Only a Python the trainer cannot use on this machine: the set-up fetches
// Velto AI's own Python (from the download stand-in, over TLS, as its test
// list names it) and builds the environment with it.
TEST_F(InstallTrainerTest, OnlyANewerPythonBringsVeltosOwn) {
  nvidia("8.6");
  env_.set("PIP_RETRIES", "0");
  env_.set("PIP_DISABLE_PIP_VERSION_CHECK", "1");
  const fs::path certs = env_.root() / "certs";
  fs::create_directories(certs);
  const std::string openssl = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext "
                              "subjectAltName=IP:127.0.0.1 -keyout '" + (certs / "key.pem").string() + "' -out '" +
                              (certs / "cert.pem").string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(openssl.c_str()), 0);
  const fs::path served = env_.root() / "served";
  const fs::path tree = env_.root() / "tree";
  write_file(tree / "python" / "bin" / "python3.12", "#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n");
  fs::permissions(tree / "python" / "bin" / "python3.12", fs::perms::owner_all);
  fs::create_directories(served);
  const std::string pack = "tar -czf '" + (served / "python.tar.gz").string() + "' -C '" + tree.string() + "' python";
  ASSERT_EQ(std::system(pack.c_str()), 0);
  auto system_python = python::probe_python_version_and_bits("/usr/bin/python3");
  ASSERT_TRUE(system_python);
  test::StandinServer server("downloads/server.py", {"--root", served.string(), "--tls-cert",
                                                     (certs / "cert.pem").string(), "--tls-key",
                                                     (certs / "key.pem").string()});
  const nlohmann::json manifest = {
      {"schema", 1},
      {"version", system_python->version},
      {"builds",
       {{{"target", "x86_64-unknown-linux-gnu"},
         {"url", "https://127.0.0.1:" + std::to_string(server.port()) + "/file/python.tar.gz"},
         {"size", fs::file_size(served / "python.tar.gz")},
         {"sha256", *core::sha256_file(served / "python.tar.gz")},
         {"exe", "bin/python3.12"}}}}};
  write_file(env_.root() / "python.json", manifest.dump());
  env_.set("KH_PYTHON_MANIFEST", (env_.root() / "python.json").string());
  env_.set("KH_TEST_CA_FILE", (certs / "cert.pem").string());
  // The only interpreter on PATH is a 3.13.
  tool("python3.13", "printf '3.13.0\\n64\\nx86_64\\n'");
  env_.set("PATH", bin_.string());
  keep_source(chosen_);

  ASSERT_TRUE(install_character_trainer(members_, chosen_.string(), closed_index_sources()));
  auto job = finished();
  const fs::path own = python::private_python_root() / "python" / "bin" / "python3.12";
  EXPECT_TRUE(fs::exists(own));
  EXPECT_TRUE(logged(job, [&](const std::string& line) {
    return line == "Building the trainer environment with Python " + system_python->version + " at " + own.string() +
                       ": the trainer needs 3.10, 3.11 or 3.12, and Velto AI's default Python here is none.";
  })) << nlohmann::json(job.logs).dump(1);
  EXPECT_TRUE(logged(job, [](const std::string& line) { return line.find("downloading Python") != std::string::npos; }));
  EXPECT_TRUE(fs::exists(trainer_python_path(chosen_)));
  EXPECT_EQ(job.status, "error");
  EXPECT_NE(job.phase.find("torch"), std::string::npos) << job.phase;
}

// A chosen folder on a 100 MB tmpfs is refused for want of 10 GB before anything
// is written. The tmpfs lives in a mount namespace of this test's own.
TEST_F(InstallTrainerTest, AFolderOnASmallDiskIsRefused) {
  fs::create_directories(chosen_);
  // The free space is read from /proc/self/mountinfo, the view of the process's
  // main thread, which runs the tests: that thread moves to a namespace of its own.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", chosen_.c_str(), "tmpfs", 0, "size=100m") != 0) {
    GTEST_SKIP() << "no mount namespace of its own here (needs CAP_SYS_ADMIN): " << std::strerror(errno);
  }
  write_file(core::config_json_path(), R"({"trainer_root": "/kept"})");
  auto answer = install_character_trainer(members_, chosen_.string());
  const std::string text = answer ? answer->dump() : answer.error();
  ::umount2(chosen_.c_str(), MNT_DETACH);
  ASSERT_FALSE(answer) << text;
  EXPECT_EQ(text, "The drive holding the trainer folder (" + chosen_.string() +
                      ") has 0.1 GB free and the trainer setup needs about 10 GB before anything is downloaded "
                      "(PyTorch alone is 2.5 GB and installs with both copies on disk). Free up room on that drive, "
                      "then press Set up trainer in Dudoziruz Uroved.");
  EXPECT_EQ(members_.trainer.install->snapshot().status, "idle");
  EXPECT_EQ(read_trainer_root_setting(), "/kept");
}

}  // namespace
}  // namespace velto::training
