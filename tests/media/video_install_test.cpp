#include <gtest/gtest.h>

#include <filesystem>

#include "media/video_engine_setup.h"
#include "media/video_fixture.h"
#include "media/video_model_install.h"
#include "media/video_store.h"
#include "python/engine_envs.h"
#include "support/temp_env.h"

namespace velto::media {
namespace {

namespace fs = std::filesystem;
using test::put_weights;
using test::video_row;
using test::write_bytes;

constexpr platform::PlatformFacts kMac{.mac_engines = true};
constexpr platform::PlatformFacts kLinux{.mac_engines = false};

std::string text_of_video_install(const core::Result<nlohmann::json>& answer) {
  return answer ? answer->dump() : answer.error().message;
}

std::vector<std::string> logs(const core::InstallSlot& slot) { return core::install_snapshot(*slot.status).logs; }

struct InstallFixture : ::testing::Test {
  test::TempEnv env;
  VideoInstallContext context;
  std::vector<std::function<void()>> started;

  void SetUp() override {
    context.slot = core::new_install_slot();
    context.engine_slot = core::new_install_slot();
    context.start = [this](std::function<void()> body) { started.push_back(std::move(body)); };
  }
};

TEST_F(InstallFixture, OffTheMacEnginesEveryStartRefusesBeforeReading) {
  EXPECT_EQ(text_of_video_install(video_install_model(kLinux, context, nullptr)), kMlxVideoOnlyText);
  EXPECT_EQ(text_of_video_install(video_install_mlx(kLinux, context.engine_slot, {})), kMlxVideoOnlyText);
  EXPECT_EQ(video_install_model_status(context.slot)["status"], "idle");
  EXPECT_EQ(video_cancel_model_install(context.slot, context.engine_slot),
            (nlohmann::json{{"ok", true}, {"cancelled", false}}));
}

TEST_F(InstallFixture, ArgumentRefusals) {
  struct Case {
    nlohmann::json args;
    std::string expected;
  };
  const Case cases[] = {
      {nlohmann::json::object(), "missing field `id`"},
      {{{"id", "nope"}}, "unknown video model id: nope"},
      {{{"id", "ltx-2.3-q4"}, {"part", "motion-control"}}, "unknown part of a video model: motion-control"},
      {nlohmann::json::array({"ltx-2.3-q4", "motion-control"}), "unknown part of a video model: motion-control"},
      {{{"id", "ltx-2.3-q8"}, {"part", "talking"}}, "LTX-2.3 Distilled 8-bit cannot run Talking Character."},
      {{{"id", "ltx-2.3-q4"}, {"part", "talking"}}, "Get LTX-2.3 Distilled 4-bit first. Talking Character runs on it."},
      {{{"id", kMotionControlId}, {"part", "anything"}},
       "Motion Control runs on an LTX-2.3 model. Install one in the Model Manager first."},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of_video_install(video_install_model(kMac, context, c.args)), c.expected) << c.args.dump();
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(video_install_model_status(context.slot)["status"], "idle");
}

TEST_F(InstallFixture, InstalledModelAnswersCompleteWithItsLine) {
  put_weights("ltx-2-dev");
  EXPECT_EQ(text_of_video_install(video_install_model(kMac, context, {{"id", "ltx-2-dev"}})),
            R"({"id":"ltx-2-dev","ok":true,"status":"complete"})");
  EXPECT_EQ(video_install_model_status(context.slot)["status"], "complete");
  EXPECT_EQ(logs(context.slot).back(), "ltx-2-dev already installed");
  EXPECT_TRUE(started.empty());
}

TEST_F(InstallFixture, StartsOneJobAndCountsTheTalkingPartFromWhatIsThere) {
  test::put_ltx2_engine();
  put_weights("ltx-2.3-q4");
  test::put_encoder(kGemmaEncoderRepo);
  write_bytes(video_weights_dir(video_row("ltx-2.3-q4")) / "more.bin", std::string(1000, 'x'));
  EXPECT_EQ(text_of_video_install(video_install_model(kMac, context, {{"id", "ltx-2.3-q4"}, {"part", "talking"}})),
            R"({"id":"ltx-2.3-q4","ok":true,"status":"installing"})");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(text_of_video_install(video_install_model(kMac, context, {{"id", "ltx-2.3-q8"}})), R"({"ok":true,"status":"installing"})");
  EXPECT_EQ(started.size(), 1u);
  // The sampler reports against the present size plus the part's 11.3 GB.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  uint64_t total = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    total = core::install_snapshot(*context.slot.status).download_total;
    if (total != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GT(total, static_cast<uint64_t>(11.3e9));
  EXPECT_LT(total, static_cast<uint64_t>(11.3e9) + 100'000);
  EXPECT_TRUE(video_cancel_model_install(context.slot, context.engine_slot)["cancelled"].get<bool>());
  core::finish_install(*context.slot.status, true, "cancelled");
}

TEST_F(InstallFixture, CancelAsksTheEngineSetUpToo) {
  core::begin_install(context.engine_slot);
  EXPECT_TRUE(video_cancel_model_install(context.slot, context.engine_slot)["cancelled"].get<bool>());
  EXPECT_TRUE(context.engine_slot.cancel->load());
}

TEST(VideoSnapshotScript, WritesEveryValueAsAPythonLiteral) {
  EXPECT_EQ(hf_allow_patterns({}), "None");
  EXPECT_EQ(hf_allow_patterns({"a.json", "v1.8/b\"c.safetensors"}), R"(["a.json", "v1.8/b\"c.safetensors"])");
  EXPECT_EQ(hf_snapshot_script("org/repo", "/tmp/a\"b", {"x"}),
            R"(from huggingface_hub import snapshot_download; snapshot_download(repo_id="org/repo", local_dir="/tmp/a\"b", allow_patterns=["x"]))");
}

TEST(VideoModelFiles, NamesOnlyMissingWeights) {
  test::TempEnv env;
  const fs::path folder = env.root() / "model";
  write_bytes(folder / "connector.safetensors");
  const std::string_view files[] = {"transformer.safetensors", "config.json", "connector.safetensors", "vae.safetensors"};
  auto verified = verify_model_files(folder, files);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().message,
            "The download finished, but the model is missing transformer.safetensors, vae.safetensors. Start it again.");
  EXPECT_TRUE(verify_model_files(folder, std::span(files).subspan(1, 2)));
}

TEST(VideoEngineSetup, FoundInTheImageEnvironmentCountsAsInstalled) {
  test::TempEnv env;
  const fs::path image = python::image_venv_dir();
  write_bytes(image / "bin" / "python");
  write_bytes(image / "lib" / "python3.11" / "site-packages" / "mlx_video-0.1.0.dist-info" / "METADATA",
              "Name: mlx-video\nVersion: 0.1.0\n");
  const core::InstallSlot slot = core::new_install_slot();
  EXPECT_EQ(text_of_video_install(video_install_mlx(kMac, slot, {})), R"({"ok":true,"status":"complete"})");
  EXPECT_EQ(logs(slot).back(), "mlx-video already installed");
  EXPECT_FALSE(fs::exists(python::video_venv_dir()));

  core::begin_install(slot);
  EXPECT_EQ(text_of_video_install(video_install_mlx(kMac, slot, {})), R"({"ok":true,"status":"installing"})");
  EXPECT_EQ(video_install_mlx_status(slot)["status"], "installing");
}

}  // namespace
}  // namespace velto::media
