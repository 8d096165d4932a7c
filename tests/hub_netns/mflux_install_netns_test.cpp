// The mflux model install thread with a ready engine: the listing from the
// stand-in hub through the real guard, the snapshot download by the stand-in
// library, the manifest and markers, the shared Qwen pack with its turbo
// LoRA, a download that stops one file short, refusals and a cancel.
#include <gtest/gtest.h>

#include <thread>

#include "hub_fixture.h"
#include "image/hub_library_standin.h"
#include "image/mflux_engine.h"
#include "image/mflux_install.h"
#include "image/mlx_engine_folders.h"
#include "image/pack_manifest.h"
#include "support/temp_env.h"

namespace velto::image {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kRepo = "velto-test/qwen-image-2.1-8bit";

class MfluxInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp here, so hub_ stays null; a skipped test's body does not run and
    // never uses it.
    if (const auto& failure = test::hub_network_failure()) GTEST_SKIP() << "no private network namespace here: " << *failure;
    env_.set("PYTHONPATH", library_.site().string());
    // A ready engine whose interpreter is this machine's python3.
    const fs::path venv = mflux_venv_dir();
    fs::create_directories(venv / "bin");
    fs::create_symlink("/usr/bin/python3", venv / "bin/python");
    // The marker comes from the program's own function, so the fixture's engine stays ready when
    // that text changes.
    std::ofstream(venv / ".kh-mflux-engine") << mflux_engine_marker_text();

    library_.add(kRepo, "model_index.json", R"({"_class_name": "QwenImagePipeline"})");
    library_.add(kRepo, "scheduler/scheduler_config.json", "{}");
    library_.add(kRepo, "text_encoder/model.safetensors", std::string(3000, 't'));
    library_.add(kRepo, "transformer/diffusion_pytorch_model.safetensors", std::string(5000, 'x'));
    library_.add(kRepo, "vae/diffusion_pytorch_model.safetensors", std::string(2000, 'v'));
    library_.add(kRepo, "tokenizer/tokenizer.json", "{}");  // not kept by this family
    library_.add(kRepo, "README.md", "not kept");
    library_.add_sparse(std::string(kQwenTurboLora.repo), std::string(kQwenTurboLora.file), kQwenTurboLora.size);

    repos_ = env_.root() / "repos.json";
    // The second repository answers with status 401. A repository left out of this file, such as
    // velto-test/absent, gets 404, which the listing test relies on.
    test::write_json(repos_, {{kRepo, {{"listing", library_.listing(kRepo)}}},
                              {"velto-test/gated", {{"status", 401}}}});
    hub_ = std::make_unique<test::HubStandin>(test::kHubAddress, repos_);
    core::begin_install(slot_);
  }

  // The spec is dereferenced without a check, so model_id must be one that mflux_pack_spec knows.
  // repo can differ from the model's own, which lets a known model be asked of a failing
  // repository.
  MfluxInstallJob job(const std::string& model_id, const std::string& repo = kRepo) {
    MfluxInstallJob job;
    job.engine_dir = engine_;
    job.preferred_python = "/usr/bin/python3";
    job.model_id = model_id;
    job.repo_id = repo;
    job.spec = *mflux_pack_spec(model_id);
    job.slot = slot_;
    job.hub.base = hub_->base("huggingface.co");
    job.hub.token = core::make_shared_guarded(std::optional<std::string>{});
    return job;
  }
  core::InstallProgress run(const MfluxInstallJob& job) {
    core::begin_install(slot_);
    mflux_install_thread(job);
    return core::install_snapshot(*slot_.status);
  }
  static bool logged(const core::InstallProgress& progress, std::string_view line) {
    return std::find(progress.logs.begin(), progress.logs.end(), line) != progress.logs.end();
  }

  // env_ stays first: library_ is built from its root, and since members are destroyed in reverse
  // order, hub_ ends its process before the folder goes.
  test::TempEnv env_;
  test::HubLibraryStandin library_{env_.root()};
  fs::path engine_ = mlx_engine_dir(MlxEngineKind::kImage);
  fs::path pack_ = engine_ / "qwen-image-2.1-8bit";
  fs::path repos_;
  std::unique_ptr<test::HubStandin> hub_;
  core::InstallSlot slot_ = core::new_install_slot();
};

TEST_F(MfluxInstall, ThePackThenItsTurboModelWhichFetchesOnlyTheLora) {
  const auto base = run(job("qwen-image-2.1-8bit"));
  ASSERT_EQ(base.status, "complete") << json(base.logs).dump(1);
  EXPECT_EQ(base.logs.back(), "qwen-image-2.1-8bit installed");
  EXPECT_TRUE(logged(base, "asking the hub what velto-test/qwen-image-2.1-8bit holds"));
  // The kept files add up to 36 + 2 + 3000 + 5000 + 2000 = 10038 bytes, and 10038 / 1024 gives
  // 9.8.
  EXPECT_TRUE(logged(base, "downloading velto-test/qwen-image-2.1-8bit (9.8 KB)"));
  EXPECT_FALSE(fs::exists(pack_ / "tokenizer"));
  EXPECT_FALSE(fs::exists(pack_ / "README.md"));
  EXPECT_TRUE(pack_manifest_ok(pack_));
  EXPECT_TRUE(mflux_model_installed(engine_, "qwen-image-2.1-8bit", *mflux_pack_spec("qwen-image-2.1-8bit")));

  const auto turbo = run(job("qwen-image-2.1-turbo"));
  ASSERT_EQ(turbo.status, "complete") << json(turbo.logs).dump(1);
  // Comparing the whole log also shows that the second install announced neither a listing nor a
  // snapshot download.
  EXPECT_EQ(turbo.logs, (std::vector<std::string>{
                            "the files of qwen-image-2.1-8bit are on disk already",
                            "downloading the LoRA Qwen-Image-2.1-viggle-turbo-v0.3-6step-lora-r256.safetensors (1.3 GB)",
                            "qwen-image-2.1-turbo installed"}));
  auto users = list_pack_users(pack_);
  // Sorted so that the check does not depend on the order in which the markers are read.
  std::sort(users.begin(), users.end());
  EXPECT_EQ(users, (std::vector<std::string>{"qwen-image-2.1-8bit", "qwen-image-2.1-turbo"}));
  EXPECT_EQ(hub_->requests("huggingface.co").size(), 1u);  // no second listing

  const auto calls = library_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["function"], "snapshot_download");
  // argv[0] is "-c", so the repository sits at 1 and the revision at 2.
  EXPECT_EQ(calls[0]["argv"][1], kRepo);
  EXPECT_EQ(calls[0]["argv"][2], "2ba3e3f65e0d971c1ab9539833f637c8f4afd33d");
  EXPECT_EQ(calls[1]["function"], "hf_hub_download");
  const fs::path lora_dir = engine_ / "_loras" / "Viggle--Qwen-Image-2.1-viggle-turbo";
  EXPECT_EQ(calls[1]["argv"], json({"-c", "Viggle/Qwen-Image-2.1-viggle-turbo",
                                    "Qwen-Image-2.1-viggle-turbo-v0.3-6step-lora-r256.safetensors",
                                    "009a44a895ef85f7e643c80fdca9543795248867", lora_dir.string()}));
  EXPECT_EQ(calls[1]["hf_home"], (engine_ / ".hf-cache").string());
}

// The library call itself ends normally here, so the gap is found by checking the files
// afterwards. With neither manifest nor user marker written, the partial folder does not pass for
// an installed pack.
TEST_F(MfluxInstall, ADownloadOneFileShortWritesNoManifest) {
  library_.behave({{"short", true}});
  const auto done = run(job("qwen-image-2.1-8bit"));
  EXPECT_EQ(done.status, "error");
  EXPECT_EQ(done.error, "The download finished, but the model is missing vae/diffusion_pytorch_model.safetensors. "
                        "Start it again.");
  EXPECT_FALSE(fs::exists(pack_ / ".kh-pack.json"));
  EXPECT_TRUE(list_pack_users(pack_).empty());
}

TEST_F(MfluxInstall, ListingFailuresAreWrappedExceptTheTokenTexts) {
  const auto gated = run(job("qwen-image-2.1-8bit", "velto-test/gated"));
  EXPECT_EQ(gated.error, std::string(HF_NEEDS_TOKEN_TEXT));
  const auto absent = run(job("qwen-image-2.1-8bit", "velto-test/absent"));
  EXPECT_EQ(absent.error, "Could not read the file list of velto-test/absent: the hub answered HTTP 404.");
  // Both failures come before the download step, so the library was not called.
  EXPECT_TRUE(library_.calls().empty());
}

TEST_F(MfluxInstall, ACancelledDownloadLeavesTheSlotIdleWithoutMarkers) {
  // The stall outlasts the 30 second wait below, so the download cannot finish by itself before
  // the cancel.
  library_.behave({{"stall_seconds", 60}});
  core::begin_install(slot_);
  std::thread worker([&] { mflux_install_thread(job("qwen-image-2.1-8bit")); });
  // The cancel has to meet a running download, so wait until the thread has put its child process
  // into the slot.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!core::install_child(*slot_.child) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(core::install_child(*slot_.child));
  EXPECT_TRUE(core::cancel_install(slot_));
  // Joined before the snapshot is taken, as the thread still writes its closing status and log
  // line after the cancel.
  worker.join();
  const auto done = core::install_snapshot(*slot_.status);
  EXPECT_EQ(done.status, "idle");
  EXPECT_EQ(done.logs.back(), "Cancelled.");
  EXPECT_FALSE(fs::exists(pack_ / ".kh-pack.json"));
  EXPECT_TRUE(list_pack_users(pack_).empty());
}

}  // namespace
}  // namespace velto::image
