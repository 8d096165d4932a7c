// What the voice loop still needs (requirements), the resource folder check,
// and the shared setup status: the pip phase, the rate rule and the cancel.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/sha256_file.h"
#include "support/temp_env.h"
#include "voice/voice_download.h"
#include "voice/voice_install.h"
#include "voice/voice_requirements.h"
#include "voice/voice_setup_status.h"
#include "voice_files.h"

namespace velto::voice {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::voice::write_text;

const std::string kRequirementsDigest(64, 'b');
constexpr uint64_t kBuildSize = 1000;
constexpr uint64_t kAllModels = 300 + 400 + 500;  // stt, tts, alba

json requirement_file(const std::string& path, uint64_t size) {
  return {{"path", path}, {"url", "https://127.0.0.1/" + path}, {"size", size}, {"sha256", kRequirementsDigest}};
}

class VoiceLoopRequirements : public ::testing::Test {
 protected:
  VoiceLoopRequirements() {
    for (const char* name : {"kh_voice_loop/__main__.py", "kh_voice_loop/__init__.py"}) write_text(resources / name, "");
    write_text(resources / "requirements.txt", "torch==2.5.1\nuvicorn==0.30.0\n");
    write_text(resources / "python.json",
               json{{"schema", 1},
                    {"version", "3.12.15"},
                    {"builds",
                     {{{"target", "x86_64-unknown-linux-gnu"},
                       {"url", "https://127.0.0.1/p.tar.gz"},
                       {"size", kBuildSize},
                       {"sha256", kRequirementsDigest},
                       {"exe", "bin/python3.12"}}}}}
                   .dump());
    json models = {{"schema", 1},
                   {"models",
                    {{{"id", "stt"}, {"role", "stt"}, {"name", "Speech"}, {"license", "MIT"}, {"files", json::array({requirement_file("stt.bin", 300)})}},
                     {{"id", "tts"}, {"role", "tts"}, {"name", "Voice"}, {"license", "MIT"}, {"attribution", "by us"},
                      {"files", json::array({requirement_file("tts.bin", 400)})}},
                     {{"id", "tts-voice-alba"}, {"role", "tts-voice"}, {"name", "Alba"}, {"license", "CC"},
                      {"files", json::array({requirement_file("voices/alba.bin", 500)})}},
                     {{"id", "tts-voice-bob"}, {"role", "tts-voice"}, {"name", "Bob"}, {"license", "CC"},
                      {"files", json::array({requirement_file("voices/bob.bin", 600)})}}}}};
    write_text(resources / "models.json", models.dump());
  }

  json needs(std::optional<uint64_t> free = std::nullopt) {
    auto reply = voice_requirements(install, resources, kVoiceLoopTarget, free);
    EXPECT_TRUE(reply) << reply.error().message;
    return reply ? json::parse(reply->dump()) : json();
  }

  void install_everything() {
    write_text(install / "venv" / "bin" / "python", "");
    fs::create_directories(install / "python");
    VoiceInstallState state;
    state.python_version = "3.12.15";
    state.requirements_sha256 = *core::sha256_file(resources / "requirements.txt");
    for (auto [path, size] : {std::pair{"stt.bin", 300}, {"tts.bin", 400}, {"voices/alba.bin", 500}}) {
      write_text(install / "models" / path, std::string(size, 'x'));
      state.verified_models[path] = kRequirementsDigest;
    }
    ASSERT_TRUE(save_voice_install_state(state, install));
  }

  test::TempEnv env;
  fs::path root = env.root() / "app";
  fs::path resources = root / "resources" / "voice_loop";
  fs::path install = env.root() / "voice";
};

TEST_F(VoiceLoopRequirements, FreshMachineNeedsEverything) {
  json reply = needs(10);
  std::vector<std::string> keys;
  for (auto it = reply.begin(); it != reply.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(reply["supported"], true);
  EXPECT_EQ(reply["unsupportedReason"], nullptr);
  EXPECT_EQ(reply["installed"], false);
  EXPECT_EQ(reply["python"], (json{{"downloadBytes", kBuildSize}, {"installed", false}, {"version", "3.12.15"}}));
  EXPECT_EQ(reply["packages"]["versions"], (json{{"torch", "2.5.1"}, {"uvicorn", "0.30.0"}}));
  EXPECT_EQ(reply["voice"], "alba");
  ASSERT_EQ(reply["models"].size(), 3u);
  EXPECT_EQ(reply["models"][1]["attribution"], "by us");
  EXPECT_EQ(reply["models"][0]["attribution"], nullptr);
  EXPECT_EQ(reply["modelsBytes"], kAllModels);
  ASSERT_EQ(reply["voices"].size(), 2u);
  EXPECT_EQ(reply["voices"][1]["name"], "bob");
  EXPECT_EQ(reply["voices"][1]["bytes"], 600);
  EXPECT_EQ(reply["downloadBytes"], kBuildSize + 335'000'000 + kAllModels);
  EXPECT_EQ(reply["diskBytesNeeded"], 5 * kBuildSize + 1'435'000'000 + kAllModels + 250'000'000);
  EXPECT_EQ(reply["diskBytesFree"], 10);
  EXPECT_EQ(reply["enoughSpace"], false);

  // The order of the members is part of the answer.
  auto ordered = voice_requirements(install, resources, kVoiceLoopTarget, std::nullopt);
  ASSERT_TRUE(ordered);
  std::vector<std::string> order;
  for (auto it = ordered->begin(); it != ordered->end(); ++it) order.push_back(it.key());
  EXPECT_EQ(order, (std::vector<std::string>{"supported", "unsupportedReason", "installed", "installDir", "python",
                                             "packages", "models", "modelsBytes", "voice", "voices", "downloadBytes",
                                             "diskBytesNeeded", "diskBytesFree", "enoughSpace"}));
  EXPECT_EQ((*ordered)["diskBytesFree"], nullptr);
  EXPECT_EQ((*ordered)["enoughSpace"], true);
}

TEST_F(VoiceLoopRequirements, CompleteInstallNeedsNothingAndPartialsCountTheirMissingBytes) {
  install_everything();
  json reply = needs(10);
  EXPECT_EQ(reply["installed"], true);
  EXPECT_EQ(reply["downloadBytes"], 0);
  EXPECT_EQ(reply["diskBytesNeeded"], 0);
  EXPECT_EQ(reply["enoughSpace"], true);
  EXPECT_EQ(reply["python"]["installed"], true);

  // Bob half fetched: only his missing bytes, and no other part.
  VoiceInstallState state = load_voice_install_state(install);
  state.voice = "bob";
  ASSERT_TRUE(save_voice_install_state(state, install));
  write_text(partial_download_path(install / "models" / "voices" / "bob.bin"), std::string(250, 'x'));
  reply = needs();
  EXPECT_EQ(reply["voice"], "bob");
  EXPECT_EQ(reply["downloadBytes"], 350);
  EXPECT_EQ(reply["diskBytesNeeded"], 350 + 250'000'000);
  EXPECT_EQ(reply["voices"][0]["installed"], true);
  EXPECT_EQ(reply["voices"][1]["installed"], false);

  // A file of the right length that is not recorded costs nothing to fetch.
  write_text(install / "models" / "voices" / "bob.bin", std::string(600, 'x'));
  reply = needs();
  EXPECT_EQ(reply["downloadBytes"], 0);
  EXPECT_EQ(reply["models"][2]["installed"], false);
}

TEST_F(VoiceLoopRequirements, NoBuildForThisSystemAndBrokenFiles) {
  auto other = voice_requirements(install, resources, "aarch64-pc-windows-msvc", std::nullopt);
  ASSERT_TRUE(other);
  EXPECT_EQ((*other)["supported"], false);
  EXPECT_EQ((*other)["unsupportedReason"], "The voice loop has no Python build for this system (aarch64-pc-windows-msvc).");
  EXPECT_EQ((*other)["python"], nullptr);
  EXPECT_EQ((*other)["downloadBytes"], 335'000'000 + kAllModels);

  fs::remove(resources / "requirements.txt");
  auto missing = voice_requirements(install, resources, kVoiceLoopTarget, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "The voice loop file requirements.txt could not be read: " +
                                         core::os_error_text(ENOENT) + ". Reinstall Velto AI to restore it.");
}

TEST_F(VoiceLoopRequirements, ResourceFolderNeedsAllFiveFiles) {
  const std::string text = "The voice loop files are missing from this installation. Reinstall Velto AI to restore them.";
  EXPECT_EQ(*voice_loop_resource_paths(root), resources);
  EXPECT_EQ(voice_loop_resource_paths(std::nullopt).error().message, text);
  for (const char* name : {"kh_voice_loop/__main__.py", "kh_voice_loop/__init__.py", "requirements.txt", "models.json",
                           "python.json"}) {
    fs::rename(resources / name, env.root() / "aside");
    EXPECT_EQ(voice_loop_resource_paths(root).error().message, text) << name;
    fs::rename(env.root() / "aside", resources / name);
  }
}

TEST(VoiceSetupStatusRecord, PipPhaseRateRuleAndCancel) {
  VoiceSetupHandles handles;
  auto size_of = [](std::string_view line) -> std::optional<uint64_t> {
    if (line.starts_with("Downloading")) return 1;
    return std::nullopt;
  };
  {
    auto record = handles.status->lock();
    record->status = SetupState::kRunning;
    record->phase = SetupPhase::kPackages;
  }
  {
    auto pip = handles.pip->lock();
    pip->logs = {"Collecting torch", "Downloading torch-2.5.1.whl (20 MB)"};
    pip->download_progress = 5;
    pip->download_total = 10;
    pip->download_speed = 12.9;
  }
  json reply = json::parse(setup_status_json(handles, size_of).dump());
  EXPECT_EQ(reply["bytesDone"], 5);
  EXPECT_EQ(reply["bytesTotal"], 335'000'000);
  EXPECT_EQ(reply["bytesPerSecond"], 12);
  EXPECT_EQ(reply["detail"], (json{"Collecting torch", "Downloading torch-2.5.1.whl (20 MB)"}));

  handles.pip->lock()->logs.push_back("Installing collected packages: torch");
  for (int i = 0; i < 40; ++i) handles.pip->lock()->logs.push_back("line " + std::to_string(i));
  reply = json::parse(setup_status_json(handles, size_of).dump());
  EXPECT_EQ(reply["bytesDone"], 0);
  EXPECT_EQ(reply["bytesTotal"], 0);
  ASSERT_EQ(reply["detail"].size(), 30u);
  EXPECT_EQ(reply["detail"][29], "line 39");

  // The rate changes only when 0.7 s have passed since the last sample.
  auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  update_setup_progress(*handles.status, 0, 100'000, t0);
  update_setup_progress(*handles.status, 5'000, 100'000, t0 + std::chrono::milliseconds(500));
  EXPECT_EQ(handles.status->lock()->bytes_per_second, 0u);
  EXPECT_EQ(handles.status->lock()->bytes_done, 5'000u);
  update_setup_progress(*handles.status, 10'000, 100'000, t0 + std::chrono::milliseconds(1000));
  EXPECT_EQ(handles.status->lock()->bytes_per_second, 10'000u);
  update_setup_progress(*handles.status, 200'000, 100'000, t0 + std::chrono::milliseconds(1100));
  EXPECT_EQ(handles.status->lock()->bytes_per_second, 10'000u);
  EXPECT_EQ(handles.status->lock()->bytes_done, 100'000u);

  // A cancel raises the flag only while a setup runs.
  handles.status->lock()->status = SetupState::kComplete;
  cancel_voice_setup(handles);
  EXPECT_FALSE(handles.cancel->load());
  handles.status->lock()->status = SetupState::kRunning;
  cancel_voice_setup(handles);
  EXPECT_TRUE(handles.cancel->load());
}

}  // namespace
}  // namespace velto::voice
