// The voice-loop commands around the setup: install's refusals and stops,
// the voice pick (recorded, downloaded, refused), the pick's busy mark
// against an install, and the uninstall.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/read_only_folder.h"
#include "voice/voice_download.h"
#include "voice/voice_install.h"
#include "voice/voice_loop_commands.h"
#include "voice_loop_fixture.h"

namespace velto::voice {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::voice::process_alive;
using test::voice::wait_until;
using test::voice::write_text;

class VoiceLoopCommands : public ::testing::Test {
 protected:
  VoiceLoopCommands() { timings.sidecar_ready_wait = std::chrono::seconds(20); }
  ~VoiceLoopCommands() override { voice_loop_stop(m); }
  std::string error_of(const core::Status& status) { return status ? "ok" : status.error().message; }

  test::voice::VoiceLoopWorld world;
  VoiceTimings timings;
  VoiceMembers m = world.members(timings);
};

TEST_F(VoiceLoopCommands, InstallRefusesWhileRunningAndStopsTheSidecarWhenForced) {
  {
    auto record = m.voice_setup.status->lock();
    record->status = SetupState::kRunning;
    record->logs = {"kept"};
  }
  auto answer = voice_loop_install(m, world.resources(), true);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->dump(), R"({"status":"already_running"})");
  EXPECT_EQ(m.voice_setup.status->lock()->logs.size(), 1u);
  EXPECT_EQ(error_of(voice_loop_uninstall(m)), "The voice setup is still running. Cancel it first, then uninstall.");
  EXPECT_EQ(error_of(voice_loop_set_voice(m, world.resources(), "bob")),
            "The voice setup is still running. Wait until it has finished, then pick the voice.");
  m.voice_setup.status->lock()->status = SetupState::kComplete;

  world.fake_complete_install();
  world.set_sidecar_plan(json::object());
  ASSERT_TRUE(voice_loop_start(m, world.resources()));
  const int pid = world.sidecar_record()["pid"];
  // Not forced and complete: the sidecar stays.
  m.voice_setup.status->lock()->status = SetupState::kRunning;
  ASSERT_TRUE(voice_loop_install(m, world.resources(), false));
  EXPECT_TRUE(process_alive(pid));
  m.voice_setup.status->lock()->status = SetupState::kComplete;

  answer = voice_loop_install(m, world.resources(), true);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->dump(), R"({"status":"started"})");
  EXPECT_FALSE(process_alive(pid));
  ASSERT_TRUE(wait_until([&] { return !voice_setup_is_running(m.voice_setup); }, std::chrono::seconds(120)));
  auto status = json::parse(voice_loop_install_status(m).dump());
  EXPECT_EQ(status["status"], "complete") << status.dump();
  EXPECT_EQ(status["phase"], "done");
}

TEST_F(VoiceLoopCommands, PickingAVoice) {
  EXPECT_EQ(error_of(voice_loop_set_voice(m, world.resources(), "carol")),
            "Velto AI has no voice named carol. Pick one from the list.");

  // Before the setup is complete only the choice is recorded.
  ASSERT_TRUE(voice_loop_set_voice(m, world.resources(), "bob"));
  EXPECT_EQ(load_voice_install_state(world.install()).voice, "bob");
  EXPECT_FALSE(fs::exists(world.install() / "models"));
  EXPECT_TRUE(world.requests().empty());

  // After it, bob's file is fetched, verified and recorded.
  world.fake_complete_install("alba");
  ASSERT_TRUE(voice_loop_set_voice(m, world.resources(), "bob")) ;
  VoiceInstallState state = load_voice_install_state(world.install());
  EXPECT_EQ(state.voice, "bob");
  EXPECT_TRUE(state.verified_models.contains("voices/bob.safetensors"));
  EXPECT_TRUE(fs::exists(world.install() / "models" / "voices" / "bob.safetensors"));
  EXPECT_TRUE(voice_install_check(world.install(), world.resources()).complete);

  // A refused download asks to pick the voice again.
  state.verified_models.erase("voices/bob.safetensors");
  fs::remove(world.install() / "models" / "voices" / "bob.safetensors");
  state.voice = "alba";
  ASSERT_TRUE(save_voice_install_state(state, world.install()));
  fs::remove(world.served() / "voices_bob.safetensors");
  EXPECT_EQ(error_of(voice_loop_set_voice(m, world.resources(), "bob")),
            "The download server refused the voice bob (voices/bob.safetensors) (HTTP 404). Pick the voice again "
            "later.");
  EXPECT_EQ(load_voice_install_state(world.install()).voice, "alba");
}

TEST_F(VoiceLoopCommands, AnInstallDuringAVoicePickWaitsForIt) {
  world.bob_size = 2 * 1024 * 1024;
  world.write_models("?pace_ms=40");
  world.fake_complete_install("alba");
  // Bob is big enough to take a while.
  auto pick = std::async(std::launch::async, [&] { return voice_loop_set_voice(m, world.resources(), "bob"); });
  ASSERT_TRUE(wait_until([&] { return m.voice_setup.status->lock()->set_voice_busy; }));
  auto answer = voice_loop_install(m, world.resources(), false);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->dump(), R"({"status":"already_running"})");
  EXPECT_EQ(error_of(voice_loop_uninstall(m)), "The voice setup is still running. Cancel it first, then uninstall.");
  EXPECT_EQ(error_of(voice_loop_set_voice(m, world.resources(), "alba")),
            "The voice setup is still running. Wait until it has finished, then pick the voice.");
  ASSERT_TRUE(pick.get());
  VoiceInstallState state = load_voice_install_state(world.install());
  EXPECT_EQ(state.voice, "bob");
  EXPECT_EQ(state.verified_models.size(), 4u);
  EXPECT_TRUE(state.verified_models.contains("voices/bob.safetensors"));
  EXPECT_FALSE(m.voice_setup.status->lock()->set_voice_busy);
}

TEST_F(VoiceLoopCommands, UninstallRemovesInOrderAndStopsAtTheFirstFailure) {
  world.fake_complete_install();
  const fs::path dir = world.install();
  write_text(dir / "pip-cache" / "x", "x");
  write_text(dir / "python.tar.gz", "x");
  write_text(partial_download_path(dir / "python.tar.gz"), "x");
  write_text(dir / "sidecar.log", "x");
  {
    test::ReadOnlyFolder locked(dir / "models", "stuck.bin", "x");
    ASSERT_TRUE(locked.ok());
    auto refused = voice_loop_uninstall(m);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("Could not remove ")) << refused.error().message;
    EXPECT_FALSE(fs::exists(dir / "venv"));
    EXPECT_TRUE(fs::exists(dir / "python"));
    EXPECT_TRUE(fs::exists(dir / "install.json"));
  }
  m.voice_setup.status->lock()->status = SetupState::kError;
  ASSERT_TRUE(voice_loop_uninstall(m));
  EXPECT_FALSE(fs::exists(dir));
  auto status = json::parse(voice_loop_install_status(m).dump());
  EXPECT_EQ(status["status"], "idle");
  EXPECT_EQ(status["phase"], "idle");
}

}  // namespace
}  // namespace velto::voice
