// The prompt-enhancer model setup with its engine in place: the listing from
// the stand-in hub through the real guard, only the variant folder fetched by
// the stand-in library at the pinned revision, the manifest and the marker;
// a second setup that needs no hub; an incomplete repository, a download one
// file short, and a refused listing.
#include <gtest/gtest.h>

#include <fstream>

#include "hub_fixture.h"
#include "image/enhancer_setup.h"
#include "image/hub_library_standin.h"
#include "image/mlx_engine_folders.h"
#include "image/pack_manifest.h"
#include "python/engine_envs.h"
#include "support/temp_env.h"

namespace velto::image {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class EnhancerSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto& failure = test::hub_network_failure()) GTEST_SKIP() << "no private network namespace here: " << *failure;
    env_.set("PYTHONPATH", library_.site().string());
    // The video engine's environment carries mlx_vlm already.
    const fs::path venv = python::video_venv_dir();
    fs::create_directories(venv / "bin");
    fs::create_symlink("/usr/bin/python3", venv / "bin/python");
    const fs::path site = venv / "lib/python3.11/site-packages";
    fs::create_directories(site / "mlx_vlm/models/qwen3_5");
    fs::create_directories(site / "mlx_vlm-0.6.3.dist-info");
    std::ofstream(site / "mlx_vlm-0.6.3.dist-info/METADATA") << "Version: 0.6.3\n";

    library_.add(repo_, "4bit/config.json", "{}");
    library_.add(repo_, "4bit/tokenizer.json", R"({"model":{}})");
    library_.add(repo_, "4bit/model.safetensors", std::string(4000, 'w'));
    library_.add(repo_, "bf16/model.safetensors", "not this variant");
    library_.add(repo_, "README.md", "not kept");
  }
  void serve(json listing) {
    const fs::path repos = env_.root() / "repos.json";
    test::write_json(repos, {{repo_, {{"listing", std::move(listing)}}}, {"velto-test/gated", {{"status", 401}}}});
    hub_ = std::make_unique<test::HubStandin>(test::kHubAddress, repos);
  }
  core::InstallProgress run(std::string repo = "") {
    EnhancerEntry entry = *entry_;
    if (!repo.empty()) entry.repo = repo_override_ = repo;
    EnhancerSetupJob job;
    job.engine_dir = engine_;
    job.video.preferred = "/usr/bin/python3";
    job.entry = &entry;
    job.slot = slot_;
    job.hub.base = hub_->base("huggingface.co");
    job.hub.token = core::make_shared_guarded(std::optional<std::string>{});
    core::begin_install(slot_);
    enhancer_setup_thread(job);
    return core::install_snapshot(*slot_.status);
  }
  static bool logged(const core::InstallProgress& progress, std::string_view line) {
    return std::find(progress.logs.begin(), progress.logs.end(), line) != progress.logs.end();
  }

  test::TempEnv env_;
  test::HubLibraryStandin library_{env_.root()};
  const EnhancerEntry* entry_ = find_enhancer("qwen-image-2.1-pe-t2i-4bit");
  std::string repo_ = std::string(entry_->repo);
  std::string repo_override_;
  fs::path engine_ = mlx_engine_dir(MlxEngineKind::kImage);
  fs::path folder_ = engine_ / "qwen-image-2.1-pe-t2i-4bit";
  std::unique_ptr<test::HubStandin> hub_;
  core::InstallSlot slot_ = core::new_install_slot();
};

TEST_F(EnhancerSetup, FetchesTheVariantFolderThenASecondSetupNeedsNoHub) {
  serve(library_.listing(repo_));
  const auto done = run();
  ASSERT_EQ(done.status, "complete") << json(done.logs).dump(1);
  EXPECT_EQ(done.logs.back(), "qwen-image-2.1-pe-t2i-4bit installed");
  EXPECT_TRUE(logged(done, "asking the hub what " + repo_ + " holds"));
  EXPECT_TRUE(logged(done, "downloading " + repo_ + "/4bit (" + format_size(4000 + 2 + 12) + ")"));
  EXPECT_FALSE(logged(done, "setting up the MLX engine the prompt enhancer runs on (one-time)"));
  EXPECT_FALSE(fs::exists(folder_ / "README.md"));
  EXPECT_FALSE(fs::exists(folder_ / "bf16"));
  EXPECT_TRUE(fs::exists(pack_user_marker_path(folder_, "qwen-image-2.1-pe-t2i-4bit")));
  EXPECT_TRUE(enhancer_installed("qwen-image-2.1-pe-t2i-4bit"));

  const auto calls = library_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["function"], "snapshot_download");
  EXPECT_EQ(calls[0]["argv"], json({"-c", repo_, "2d26ac502b16396fdd4b0cc21cc667831a7f6454", folder_.string(),
                                    "4bit/config.json", "4bit/model.safetensors", "4bit/tokenizer.json"}));

  const auto again = run();
  ASSERT_EQ(again.status, "complete");
  EXPECT_EQ(again.logs, (std::vector<std::string>{"the files of qwen-image-2.1-pe-t2i-4bit are on disk already",
                                                  "qwen-image-2.1-pe-t2i-4bit installed"}));
  EXPECT_EQ(hub_->requests("huggingface.co").size(), 1u);
  EXPECT_EQ(library_.calls().size(), 1u);
}

TEST_F(EnhancerSetup, AListingWithoutTheVariantsTokenizerIsIncomplete) {
  json listing = json::array();
  for (const json& file : library_.listing(repo_)) {
    if (file["path"] != "4bit/tokenizer.json") listing.push_back(file);
  }
  serve(listing);
  const auto done = run();
  EXPECT_EQ(done.status, "error");
  EXPECT_EQ(done.error, "The repository has no complete model under 4bit/ and cannot be run. Try again later.");
  EXPECT_TRUE(library_.calls().empty());
}

TEST_F(EnhancerSetup, ADownloadOneFileShortWritesNeitherManifestNorMarker) {
  serve(library_.listing(repo_));
  library_.behave({{"short", true}});
  const auto done = run();
  EXPECT_EQ(done.status, "error");
  EXPECT_EQ(done.error, "The download finished, but the model is missing 4bit/tokenizer.json. Start it again.");
  EXPECT_FALSE(fs::exists(folder_ / ".kh-pack.json"));
  EXPECT_FALSE(fs::exists(pack_user_marker_path(folder_, "qwen-image-2.1-pe-t2i-4bit")));
}

TEST_F(EnhancerSetup, ARefusedListingWithoutATokenAnswersTheTokenTextAlone) {
  serve(library_.listing(repo_));
  const auto done = run("velto-test/gated");
  EXPECT_EQ(done.status, "error");
  EXPECT_EQ(done.error, std::string(HF_NEEDS_TOKEN_TEXT));
}

}  // namespace
}  // namespace velto::image
