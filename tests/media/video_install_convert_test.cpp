// A catalogue model's install on the Mac branch, run here on Debian's python3:
// the video engine's environment holds the stand-in hub library (which serves
// a fixture repository), the stand-in engine (whose convert module fills or
// leaves empty its output folder) and a bare torch. The job downloads the
// checkpoint, converts it, marks it converted and drops the checkpoint; a
// failed convert leaves no MLX weights and the next job starts over; weights
// converted before are kept and only the checkpoint goes; a cancel during the
// download ends idle. A row that runs on another row's weights (the
// abliterated 4-bit LTX) installs through the LTX-2 engine's environment over
// its installed base without ever marking the base as mid-install.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "media/ltx2_engine.h"
#include "media/video_fixture.h"
#include "media/video_model_install.h"
#include "media/video_store.h"
#include "python/engine_envs.h"
#include "support/temp_env.h"

namespace velto::media {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::video_row;
using test::write_bytes;

constexpr platform::PlatformFacts kMacBranch{.mac_engines = true};
constexpr std::string_view kConvertRow = "wan21-t2v-1.3b";

bool holds_within(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

struct VideoInstallConvert : ::testing::Test {
  test::TempEnv env;
  VideoInstallContext context;
  std::vector<std::thread> jobs;
  fs::path site;
  fs::path fixture = env.root() / "hub";

  void SetUp() override {
    context.slot = core::new_install_slot();
    context.engine_slot = core::new_install_slot();
    context.start = [this](std::function<void()> body) { jobs.emplace_back(std::move(body)); };

    // An environment with pip (through the system packages) that the set-up reuses.
    const fs::path venv = python::video_venv_dir();
    const std::string make = "/usr/bin/python3 -m venv --system-site-packages --without-pip '" + venv.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    for (const auto& entry : fs::directory_iterator(venv / "lib")) site = entry.path() / "site-packages";
    const fs::path standins = fs::path(VELTO_SOURCE_DIR) / "tests/standins";
    fs::copy(standins / "video", site, fs::copy_options::recursive);
    fs::copy(standins / "huggingface_hub", site / "huggingface_hub", fs::copy_options::recursive);
    write_bytes(site / "torch" / "__init__.py", "");

    const fs::path repo = fixture / video_row(kConvertRow).repo;
    write_bytes(repo / "config.json", "{}");
    write_bytes(repo / "diffusion_pytorch_model.safetensors", std::string(4096, 'w'));
    hub({});
  }

  void TearDown() override {
    video_cancel_model_install(context.slot, context.engine_slot);
    for (auto& job : jobs) job.join();
  }

  void hub(json behaviour) {
    behaviour["fixture"] = fixture.string();
    write_bytes(site / "huggingface_hub" / "standin.json", behaviour.dump());
  }
  void engine(const json& behaviour) { write_bytes(site / "standin.json", behaviour.dump()); }

  // The LTX-2 MLX engine, ready: an environment of Debian's python3 holding
  // the stand-in hub library, the ffmpeg copy and the marker of this context.
  // Answers its site-packages folder.
  fs::path ltx2_engine(json hub_behaviour) {
    const fs::path venv = ltx2_venv_dir();
    const std::string make = "/usr/bin/python3 -m venv --without-pip '" + venv.string() + "'";
    EXPECT_EQ(std::system(make.c_str()), 0);
    fs::path ltx2_site;
    for (const auto& entry : fs::directory_iterator(venv / "lib")) ltx2_site = entry.path() / "site-packages";
    fs::copy(fs::path(VELTO_SOURCE_DIR) / "tests/standins/huggingface_hub", ltx2_site / "huggingface_hub",
             fs::copy_options::recursive);
    hub_behaviour["fixture"] = fixture.string();
    write_bytes(ltx2_site / "huggingface_hub" / "standin.json", hub_behaviour.dump());
    fs::create_directories(venv / "kh-bin");
    fs::copy_file("/usr/bin/ffmpeg", venv / "kh-bin" / "ffmpeg");
    write_bytes(venv / ".kh-ltx2-engine", ltx2_requirements_text(context.ltx2_archive));
    return ltx2_site;
  }
  size_t hub_calls() const {
    std::ifstream calls(site / "huggingface_hub" / "calls.log");
    size_t count = 0;
    for (std::string line; std::getline(calls, line);) ++count;
    return count;
  }

  core::InstallProgress progress() { return core::install_snapshot(*context.slot.status); }
  core::InstallProgress finished() {
    EXPECT_TRUE(holds_within([this] { return progress().status != "installing"; })) << json(progress().logs).dump();
    for (auto& job : jobs) job.join();
    jobs.clear();
    return progress();
  }
  json start() {
    auto answer = video_install_model(kMacBranch, context, {{"id", kConvertRow}});
    return answer ? *answer : json{{"error", answer.error().message}};
  }
};

TEST_F(VideoInstallConvert, DownloadsConvertsAndKeepsOnlyTheConvertedWeights) {
  EXPECT_EQ(start(), (json{{"ok", true}, {"status", "installing"}, {"id", kConvertRow}}));
  const auto done = finished();
  ASSERT_EQ(done.status, "complete") << json(done.logs).dump();
  EXPECT_EQ(done.logs.back(), std::string(kConvertRow) + " installed");

  const VideoModel& row = video_row(kConvertRow);
  EXPECT_TRUE(fs::exists(video_weights_dir(row) / "model.safetensors"));
  EXPECT_TRUE(fs::exists(converted_marker(row.id)));
  EXPECT_FALSE(fs::exists(installing_marker(row.id)));
  EXPECT_FALSE(fs::exists(source_checkpoint_dir(row.id)));
  EXPECT_TRUE(video_model_installed(row));

  // The convert read the downloaded checkpoint and wrote beside it.
  std::ifstream calls(site / "calls.log");
  std::string line;
  ASSERT_TRUE(std::getline(calls, line));
  const json call = json::parse(line);
  EXPECT_EQ(call["module"], "mlx_video.models.wan_2.convert");
  EXPECT_EQ(call["argv"], json({"--checkpoint-dir", source_checkpoint_dir(row.id).string(), "--output-dir",
                                video_weights_dir(row).string()}));

  // Asked again, the model is there already.
  context.slot = core::new_install_slot();
  EXPECT_EQ(start(), (json{{"ok", true}, {"status", "complete"}, {"id", kConvertRow}}));
}

TEST_F(VideoInstallConvert, AFailedConvertLeavesNoWeightsAndTheCheckpointForTheNextTry) {
  struct Case {
    const char* name;
    json behaviour;
    std::string error_head;
  };
  const Case cases[] = {
      {"exits non-zero", {{"exit_code", 3}, {"lines", {"out of memory"}}}, "convert: "},
      {"writes nothing", {{"convert_fills", false}}, "convert finished but produced no MLX weights"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context.slot = core::new_install_slot();
    engine(c.behaviour);
    ASSERT_EQ(start()["status"], "installing");
    const auto done = finished();
    EXPECT_EQ(done.status, "error") << json(done.logs).dump();
    ASSERT_TRUE(done.error.has_value());
    EXPECT_TRUE(done.error->starts_with(c.error_head)) << *done.error;
    const VideoModel& row = video_row(kConvertRow);
    EXPECT_FALSE(fs::exists(video_weights_dir(row)));
    EXPECT_FALSE(fs::exists(converted_marker(row.id)));
    EXPECT_TRUE(fs::exists(installing_marker(row.id)));
    EXPECT_TRUE(fs::exists(source_checkpoint_dir(row.id) / "config.json"));
    EXPECT_FALSE(video_model_installed(row));
  }

  // The next job fetches the checkpoint again and converts it.
  engine(json::object());
  const size_t fetched = hub_calls();
  context.slot = core::new_install_slot();
  ASSERT_EQ(start()["status"], "installing");
  const auto done = finished();
  ASSERT_EQ(done.status, "complete") << json(done.logs).dump();
  EXPECT_GT(hub_calls(), fetched);
  const VideoModel& row = video_row(kConvertRow);
  EXPECT_TRUE(fs::exists(video_weights_dir(row) / "model.safetensors"));
  EXPECT_FALSE(fs::exists(installing_marker(row.id)));
  EXPECT_FALSE(fs::exists(source_checkpoint_dir(row.id)));
}

TEST_F(VideoInstallConvert, ConvertedWeightsOnDiskDropTheCheckpointAndTheJobGoesOnWithTheEncoder) {
  // A convert row whose converted weights are marked ready, with its
  // checkpoint still beside them; only its text encoder is missing.
  constexpr std::string_view id = "ltx-2.3-distilled-1.1";
  const VideoModel& row = video_row(id);
  write_bytes(video_weights_dir(row) / "model.safetensors", "converted");
  write_bytes(converted_marker(row.id), "");
  write_bytes(source_checkpoint_dir(row.id) / std::string(row.files.front()), "checkpoint");
  const fs::path encoder = fixture / std::string(kGemmaEncoderRepo);
  write_bytes(encoder / "config.json", "{}");
  write_bytes(encoder / "model.safetensors", std::string(1024, 'g'));

  auto answer = video_install_model(kMacBranch, context, {{"id", id}});
  ASSERT_TRUE(answer) << answer.error().message;
  ASSERT_EQ((*answer)["status"], "installing");
  const auto done = finished();
  ASSERT_EQ(done.status, "complete") << json(done.logs).dump();
  EXPECT_NE(std::find(done.logs.begin(), done.logs.end(), "the converted weights of " + std::string(row.name) +
                                                              " are on disk already"),
            done.logs.end())
      << json(done.logs).dump();
  EXPECT_FALSE(fs::exists(source_checkpoint_dir(row.id)));
  EXPECT_TRUE(fs::exists(video_weights_dir(row) / "model.safetensors"));
  EXPECT_TRUE(text_encoder_installed(text_encoder_dir(kGemmaEncoderRepo)));
  EXPECT_TRUE(video_model_installed(row));
  // Nothing was converted again.
  EXPECT_FALSE(fs::exists(site / "calls.log"));
}

TEST_F(VideoInstallConvert, ACancelDuringTheDownloadEndsIdle) {
  hub({{"stall_seconds", 60}});
  ASSERT_EQ(start()["status"], "installing");
  ASSERT_TRUE(holds_within([this] {
    for (const auto& line : progress().logs) {
      if (line.starts_with("downloading ")) return true;
    }
    return false;
  })) << json(progress().logs).dump();
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(video_cancel_model_install(context.slot, context.engine_slot), (json{{"ok", true}, {"cancelled", true}}));
  const auto done = finished();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30));
  EXPECT_EQ(done.status, "idle") << json(done.logs).dump();
  EXPECT_EQ(done.logs.back(), "Cancelled.");
  EXPECT_FALSE(fs::exists(video_weights_dir(video_row(kConvertRow))));
  EXPECT_FALSE(video_model_installed(video_row(kConvertRow)));
}

TEST_F(VideoInstallConvert, AnAbliteratedRowInstallsOverItsBaseAndLeavesTheBaseMarkersAlone) {
  constexpr std::string_view base_id = "ltx-2.3-q4";
  constexpr std::string_view id = "ltx-2.3-q4-abliterated";
  const VideoModel& base = video_row(base_id);
  const VideoModel& row = video_row(id);
  for (std::string_view file : base.files) write_bytes(fixture / base.repo / std::string(file), "weights");
  const fs::path encoder_fixture = fixture / std::string(kAbliteratedEncoderRepo);
  write_bytes(encoder_fixture / "config.json", "{}");
  write_bytes(encoder_fixture / "model.safetensors", std::string(1024, 'a'));

  struct Case {
    const char* name;
    json hub;
    std::string status;
  };
  // A failed download must leave the base as installed as a finished one:
  // a job that marked the base mid-install would end with it unusable.
  const Case cases[] = {
      {"the downloads finish", json::object(), "complete"},
      {"the hub refuses", {{"refuse", true}}, "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(video_store_dir());
    fs::remove_all(ltx2_venv_dir());
    context.slot = core::new_install_slot();
    const fs::path ltx2_site = ltx2_engine(c.hub);
    // "ltx-2.3-q4" installed: its weights, the shared Gemma encoder, the engine.
    for (std::string_view file : base.files) write_bytes(video_model_dir(base_id) / std::string(file), "weights");
    test::put_encoder(kGemmaEncoderRepo);
    ASSERT_TRUE(video_model_installed(base));
    ASSERT_FALSE(video_model_installed(row));

    auto answer = video_install_model(kMacBranch, context, {{"id", id}});
    ASSERT_TRUE(answer) << answer.error().message;
    ASSERT_EQ(*answer, (json{{"ok", true}, {"status", "installing"}, {"id", id}}));
    const auto done = finished();
    EXPECT_EQ(done.status, c.status) << json(done.logs).dump();

    // The base row keeps its state: never marked as mid-install or converted,
    // still installed, and its encoder gains no marker of the other row.
    EXPECT_FALSE(fs::exists(installing_marker(base_id)));
    EXPECT_FALSE(fs::exists(converted_marker(base_id)));
    EXPECT_FALSE(fs::exists(installing_marker(id)));
    EXPECT_FALSE(fs::exists(video_model_dir(id)));
    EXPECT_TRUE(video_model_installed(base));
    EXPECT_FALSE(fs::exists(used_by_marker(text_encoder_dir(kGemmaEncoderRepo), id)));

    // The weights download ran over the base row's folder, with the hub
    // library of the LTX engine.
    std::ifstream calls(ltx2_site / "huggingface_hub" / "calls.log");
    std::string line;
    ASSERT_TRUE(std::getline(calls, line));
    const json weights = json::parse(line);
    EXPECT_EQ(weights["args"], json::array({base.repo}));
    EXPECT_EQ(weights["kwargs"]["local_dir"], video_model_dir(base_id).string());
    EXPECT_EQ(weights["kwargs"]["allow_patterns"], json(std::vector<std::string>(base.files.begin(), base.files.end())));
    EXPECT_FALSE(fs::exists(site / "huggingface_hub" / "calls.log")) << "the video engine's environment was used";

    const fs::path encoder = text_encoder_dir(kAbliteratedEncoderRepo);
    if (c.status == "complete") {
      EXPECT_EQ(done.logs.back(), std::string(id) + " installed");
      ASSERT_TRUE(std::getline(calls, line));
      const json fetched = json::parse(line);
      EXPECT_EQ(fetched["args"], json::array({kAbliteratedEncoderRepo}));
      EXPECT_EQ(fetched["kwargs"]["local_dir"], encoder.string());
      EXPECT_TRUE(fetched["kwargs"]["allow_patterns"].is_null());
      EXPECT_NE(std::find(done.logs.begin(), done.logs.end(),
                          "downloading the text encoder " + std::string(kAbliteratedEncoderRepo) + " (6.7 GB)"),
                done.logs.end())
          << json(done.logs).dump();
      EXPECT_TRUE(text_encoder_installed(encoder));
      EXPECT_TRUE(fs::exists(used_by_marker(encoder, id)));
      EXPECT_TRUE(video_model_installed(row));
    } else {
      EXPECT_FALSE(std::getline(calls, line)) << "the encoder was fetched after a failed download: " << line;
      EXPECT_FALSE(fs::exists(used_by_marker(encoder, id)));
      EXPECT_FALSE(video_model_installed(row));
    }
  }
}

}  // namespace
}  // namespace velto::media
