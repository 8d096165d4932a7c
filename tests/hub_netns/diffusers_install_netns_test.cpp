// The diffusers model install task with a ready engine: the commit, listing
// and "model_index.json" from the stand-in hub through the real guard, the
// download by the stand-in library into the engine cache, the snapshot check,
// the fallback to the catalogue's patterns, the token text, the engine update
// with stub wheels, repairs that arrive damaged, whole or not at all, a cancel
// and a task that throws.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "core/sha256.h"
#include "hub_fixture.h"
#include "image/diffusers_install.h"
#include "image/hub_library_standin.h"
#include "image/mlx_engine_folders.h"
#include "image/snapshot_check.h"
#include "python/python_fixture.h"
#include "support/temp_env.h"

namespace velto::image::diffusers_netns_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kRepo = "stabilityai/sd-turbo";
constexpr const char* kSha = "0123456789abcdef0123456789abcdef01234567";
const std::string kIndex = R"({"unet": ["diffusers", "UNet2DConditionModel"], "tokenizer": ["transformers", "CLIPTokenizer"]})";
constexpr const char* kWeights = "unet/diffusion_pytorch_model.fp16.safetensors";
const std::string kWeightsSha = core::sha256_hex(std::string(4000, 'h'));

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

  void serve_exact_plan() { serve({{"sha", kSha}, {"listing", listing()}, {"files", {{"model_index.json", kIndex}}}}); }

  DiffusersInstallJob job() {
    DiffusersInstallJob job{slot_, find_image_model("sd-turbo"), {}, {}, nullptr};
    job.hub.base = hub_->base("huggingface.co");
    job.hub.token = core::make_shared_guarded(std::optional<std::string>{});
    return job;
  }
  core::InstallProgress run() {
    core::begin_install(slot_);
    diffusers_install_thread(job());
    return core::install_snapshot(*slot_.status);
  }

  // A real venv in the engine folder whose pip installs stub wheels of the
  // pins from a folder (all of them but `leave_out`), and an older
  // "requirements.txt" than this build's.
  void engine_with_old_pins(const std::string& leave_out = "") {
    const fs::path engine = mlx_image_engine_dir();
    fs::remove_all(engine / "venv");
    ASSERT_EQ(std::system(("/usr/bin/python3 -m venv " + (engine / "venv").string() + " >/dev/null").c_str()), 0);
    const fs::path wheels = env_.root() / "wheels";
    fs::create_directories(wheels);
    std::vector<std::string> specs;
    std::istringstream lines{std::string(ENGINE_REQUIREMENTS)};
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line.starts_with('#')) continue;
      const std::string name = line.substr(0, line.find_first_of("=["));
      if (name != leave_out) specs.push_back(name + line.substr(line.find("==")));
    }
    test::python::make_wheels(wheels, specs);
    env_.set("PIP_NO_INDEX", "1");
    env_.set("PIP_FIND_LINKS", wheels.string());
    env_.set("PIP_CONFIG_FILE", "/dev/null");
    env_.set("PIP_DISABLE_PIP_VERSION_CHECK", "1");
    std::ofstream(engine / "requirements.txt") << "torch==2.11.0\n";
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The blob in the repository cache holding `bytes`, whether present or not.
  static fs::path blob_of(const std::string& bytes) {
    return hub_repo_dir(kRepo, mlx_image_engine_dir()) / "blobs" / core::sha256_hex(bytes);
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

TEST_F(DiffusersInstall, ChangedPinsAreInstalledBeforeTheDownload) {
  engine_with_old_pins();
  serve_exact_plan();
  const auto done = run();
  ASSERT_EQ(done.status, "complete") << json(done.logs).dump(1);
  const fs::path engine = mlx_image_engine_dir();
  EXPECT_TRUE(logged(done, "updating the image engine to the packages this version needs"));
  EXPECT_TRUE(logged(done, "image engine updated"));
  EXPECT_EQ(read(engine / "requirements.txt"), ENGINE_REQUIREMENTS);
  EXPECT_FALSE(fs::exists(engine / "requirements.next.txt"));
  bool diffusers_installed = false;
  for (const auto& entry : fs::recursive_directory_iterator(engine / "venv/lib")) {
    diffusers_installed |= entry.path().filename() == "diffusers-0.38.0.dist-info";
  }
  EXPECT_TRUE(diffusers_installed);
  EXPECT_EQ(library_.calls().size(), 1u);
}

TEST_F(DiffusersInstall, AFailedEngineUpdateKeepsTheOldPinsAndDownloadsNothing) {
  engine_with_old_pins("numpy");
  serve_exact_plan();
  const auto done = run();
  EXPECT_EQ(done.status, "error");
  ASSERT_TRUE(done.error);
  EXPECT_TRUE(done.error->starts_with("engine update: ")) << *done.error;
  EXPECT_EQ(read(mlx_image_engine_dir() / "requirements.txt"), "torch==2.11.0\n");
  EXPECT_FALSE(logged(done, "image engine updated"));
  EXPECT_TRUE(library_.calls().empty());
}

TEST_F(DiffusersInstall, ADamagedFileIsDiscardedFetchedAgainAndVerified) {
  serve_exact_plan();
  library_.behave({{"revision", kSha}, {"script", {{{"contents", {{kWeights, "broken"}}}}}}});
  const auto done = run();
  ASSERT_EQ(done.status, "complete") << json(done.logs).dump(1);
  EXPECT_TRUE(logged(done, "1 file(s) of the snapshot are missing or damaged, fetching them again"));
  EXPECT_TRUE(logged(done, std::string("discarded the broken copy of ") + kWeights));
  EXPECT_TRUE(logged(done, std::string(kWeights) + " verified against sha256 " + kWeightsSha));
  EXPECT_EQ(done.logs.back(), std::string("sd-turbo installed, re-fetched ") + kWeights);
  const auto calls = library_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1]["function"], "hf_hub_download");
  EXPECT_EQ(calls[1]["kwargs"]["revision"], kSha);
  EXPECT_FALSE(fs::exists(blob_of("broken")));
  EXPECT_TRUE(image_model_installed(*find_image_model("sd-turbo")));
}

// The re-fetch arrives with the listed size but other bytes, after a first
// download that left the file out or damaged it.
TEST_F(DiffusersInstall, ARefetchWithAnotherDigestIsDiscardedAndNamedInTheFailure) {
  const std::string impostor(4000, 'x');
  struct Case {
    const char* name;
    json first;
  };
  const Case cases[] = {{"missing", {{"short", true}}}, {"damaged", {{"contents", {{kWeights, "broken"}}}}}};
  serve_exact_plan();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(mlx_engine_cache_dir());
    fs::remove(library_.site() / "huggingface_hub/calls.log");
    library_.behave({{"revision", kSha}, {"script", {c.first, {{"contents", {{kWeights, impostor}}}}}}});
    const auto done = run();
    EXPECT_EQ(done.status, "error") << json(done.logs).dump(1);
    EXPECT_TRUE(logged(done, std::string(kWeights) + " does not match the sha256 the hub lists for it and was "
                                                     "discarded"));
    ASSERT_TRUE(done.error);
    EXPECT_NE(done.error->find(std::string(kWeights) + " is missing"), std::string::npos) << *done.error;
    EXPECT_FALSE(fs::exists(fs::symlink_status(hub_repo_dir(kRepo, mlx_image_engine_dir()) / "snapshots" / kSha /
                                               kWeights)));
    EXPECT_FALSE(fs::exists(blob_of(impostor)));
    EXPECT_FALSE(image_model_installed(*find_image_model("sd-turbo")));
  }
}

TEST_F(DiffusersInstall, ACancelDuringTheDownloadLeavesTheSlotIdle) {
  serve_exact_plan();
  library_.behave({{"revision", kSha}, {"stall_seconds", 60}});
  core::begin_install(slot_);
  const DiffusersInstallJob stalled = job();
  std::thread worker([&] { diffusers_install_thread(stalled); });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while ((library_.calls().empty() || !core::install_child(*slot_.child)) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(library_.calls().empty());
  EXPECT_TRUE(core::cancel_install(slot_));
  worker.join();
  const auto done = core::install_snapshot(*slot_.status);
  EXPECT_EQ(done.status, "idle");
  EXPECT_EQ(done.logs.back(), "Cancelled.");
  EXPECT_EQ(library_.calls().size(), 1u);
}

TEST(DiffusersInstallThread, AThrowingTaskEndsTheJobWithTheUnexpectedStopText) {
  struct Case {
    const char* name;
    std::function<core::Result<std::string>()> task;
    const char* error;
  };
  const Case cases[] = {
      {"a message", []() -> core::Result<std::string> { throw std::runtime_error("disk vanished"); },
       "The installer stopped unexpectedly (disk vanished). Start it again."},
      {"an empty message", []() -> core::Result<std::string> { throw std::runtime_error(""); },
       "The installer stopped unexpectedly (no details). Start it again."},
      {"not an exception", []() -> core::Result<std::string> { throw 7; },
       "The installer stopped unexpectedly (no details). Start it again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::InstallSlot slot = core::new_install_slot();
    core::begin_install(slot);
    end_install_with(slot, c.task);
    const auto done = core::install_snapshot(*slot.status);
    EXPECT_EQ(done.status, "error");
    EXPECT_EQ(done.error, std::string(c.error));
  }
}

}  // namespace
}  // namespace velto::image::diffusers_netns_test
