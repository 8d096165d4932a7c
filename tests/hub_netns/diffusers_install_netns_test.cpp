// The diffusers model install task with a ready engine: the commit, listing
// and "model_index.json" from the stand-in hub through the real guard, the
// download by the stand-in library into the engine cache, the snapshot check,
// the fallback to the catalogue's patterns, the token text and a repair that
// does not arrive.
#include <gtest/gtest.h>

#include "core/sha256.h"
#include "hub_fixture.h"
#include "image/diffusers_install.h"
#include "image/hub_library_standin.h"
#include "image/mlx_engine_folders.h"
#include "image/snapshot_check.h"
#include "support/temp_env.h"

namespace velto::image::diffusers_netns_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kRepo = "stabilityai/sd-turbo";
constexpr const char* kSha = "0123456789abcdef0123456789abcdef01234567";
const std::string kIndex = R"({"unet": ["diffusers", "UNet2DConditionModel"], "tokenizer": ["transformers", "CLIPTokenizer"]})";

class DiffusersInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto& failure = test::hub_network_failure()) GTEST_SKIP() << "no private network namespace here: " << *failure;
    env_.set("PYTHONPATH", library_.site().string());
    const fs::path engine = mlx_image_engine_dir();
    fs::create_directories(engine / "venv" / "bin");
    fs::create_symlink("/usr/bin/python3", engine / "venv" / "bin" / "python");
    std::ofstream(engine / "requirements.txt") << "\n  " << ENGINE_REQUIREMENTS << "\n\n";

    library_.add(kRepo, "model_index.json", kIndex);
    library_.add(kRepo, "tokenizer/vocab.json", "{}");
    library_.add(kRepo, "unet/config.json", "{}");
    library_.add(kRepo, "unet/diffusion_pytorch_model.fp16.safetensors", std::string(4000, 'h'));
    library_.add(kRepo, "unet/diffusion_pytorch_model.safetensors", std::string(8000, 'f'));
    library_.behave({{"revision", kSha}});
  }

  // The hub's view of the repository: its commit, a listing with the weights'
  // digests, and "model_index.json".
  void serve(const json& repo) {
    const fs::path repos = env_.root() / "repos.json";
    test::write_json(repos, {{kRepo, repo}});
    hub_ = std::make_unique<test::HubStandin>(test::kHubAddress, repos);
  }
  json listing() const {
    json out = library_.listing(kRepo);
    for (auto& entry : out) {
      const std::string path = entry["path"];
      if (!path.ends_with(".safetensors")) continue;
      const uint64_t size = entry["size"];
      entry["lfs"] = {{"oid", core::sha256_hex(std::string(size, path.find("fp16") != std::string::npos ? 'h' : 'f'))},
                      {"size", size}};
    }
    return out;
  }

  core::InstallProgress run() {
    core::begin_install(slot_);
    DiffusersInstallJob job{slot_, find_image_model("sd-turbo"), {}, {}, nullptr};
    job.hub.base = hub_->base("huggingface.co");
    job.hub.token = core::make_shared_guarded(std::optional<std::string>{});
    diffusers_install_thread(job);
    return core::install_snapshot(*slot_.status);
  }
  static bool logged(const core::InstallProgress& progress, std::string_view line) {
    return std::find(progress.logs.begin(), progress.logs.end(), line) != progress.logs.end();
  }

  test::TempEnv env_;
  test::HubLibraryStandin library_{env_.root()};
  std::unique_ptr<test::HubStandin> hub_;
  core::InstallSlot slot_ = core::new_install_slot();
};

TEST_F(DiffusersInstall, TheExactPlanFetchesOneWeightSetAndPinsTheSnapshot) {
  serve({{"sha", kSha}, {"listing", listing()}, {"files", {{"model_index.json", kIndex}}}});
  const auto done = run();
  ASSERT_EQ(done.status, "complete") << json(done.logs).dump(1);
  EXPECT_EQ(done.logs.back(), "sd-turbo installed");
  EXPECT_FALSE(logged(done, "updating the image engine to the packages this version needs"));
  const auto calls = library_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["kwargs"]["revision"], kSha);
  EXPECT_EQ(calls[0]["kwargs"]["allow_patterns"],
            json({"model_index.json", "tokenizer/vocab.json", "unet/config.json",
                  "unet/diffusion_pytorch_model.fp16.safetensors"}));
  EXPECT_EQ(calls[0]["hf_home"], mlx_engine_cache_dir().string());
  EXPECT_TRUE(image_model_installed(*find_image_model("sd-turbo")));
}

TEST_F(DiffusersInstall, AnUnusableCommitFallsBackToTheCataloguePatterns) {
  serve({{"sha", "abcdef"}, {"listing", listing()}});
  const auto done = run();
  ASSERT_EQ(done.status, "complete") << json(done.logs).dump(1);
  EXPECT_TRUE(logged(done, "could not read the current commit of stabilityai/sd-turbo (the hub named a commit we "
                           "cannot use)"));
  const auto calls = library_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0]["kwargs"]["revision"].is_null());
  EXPECT_EQ(calls[0]["kwargs"]["allow_patterns"][5], "vae/*fp16*");
}

TEST_F(DiffusersInstall, ARefusedCommitWithoutATokenEndsWithTheTokenTextAlone) {
  serve({{"status", 401}});
  const auto done = run();
  EXPECT_EQ(done.status, "error");
  EXPECT_EQ(done.error, std::string(HF_NEEDS_TOKEN_TEXT));
  EXPECT_TRUE(library_.calls().empty());
}

TEST_F(DiffusersInstall, AFileThatDoesNotArriveIsFetchedAloneAndNamedInTheFailure) {
  serve({{"sha", kSha}, {"listing", listing()}, {"files", {{"model_index.json", kIndex}}}});
  library_.behave({{"revision", kSha}, {"short", true}});
  const auto done = run();
  EXPECT_EQ(done.status, "error") << json(done.logs).dump(1);
  EXPECT_TRUE(logged(done, "1 file(s) of the snapshot are missing or damaged, fetching them again"));
  EXPECT_TRUE(logged(done, "re-fetching unet/diffusion_pytorch_model.fp16.safetensors (3.9 KB)"));
  const auto calls = library_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1]["function"], "hf_hub_download");
  EXPECT_EQ(calls[1]["kwargs"]["filename"], "unet/diffusion_pytorch_model.fp16.safetensors");
  EXPECT_EQ(calls[1]["kwargs"]["revision"], kSha);
  ASSERT_TRUE(done.error);
  EXPECT_NE(done.error->find("unet/diffusion_pytorch_model.fp16.safetensors is missing"), std::string::npos)
      << *done.error;
}

}  // namespace
}  // namespace velto::image::diffusers_netns_test
