// The speech-to-text server and the transcription commands, through the real
// product code: the real script in a temporary resource folder, run by the
// tools Python over the faster-whisper stand-in.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "app/stop_all.h"
#include "core/base64_text.h"
#include "core/logging.h"
#include "process/spawn.h"
#include "voice/stop_whisper_server.h"
#include "voice/transcription.h"
#include "voice/whisper_server.h"
#include "voice_fixture.h"

namespace velto::voice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::voice::wait_until;
using test::voice::write_text;

class WhisperServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::testing::set_log_observer([this](core::LogLevel, std::string_view, std::string_view message,
                                           const core::LogFields&) {
      std::lock_guard hold(log_mutex);
      logged.emplace_back(message);
    });
  }
  void TearDown() override { core::testing::set_log_observer({}); }

  VoiceMembers members(VoiceTimings timings = {}) { return env.members(timings); }
  int server_pid() {
    auto record = env.state().whisper_server->lock();
    return record->child ? record->child->pid() : 0;
  }
  bool logged_message(const std::string& message) {
    std::lock_guard hold(log_mutex);
    return std::find(logged.begin(), logged.end(), message) != logged.end();
  }
  std::string wav_base64() {
    return files::encode_base64(test::voice::read_text(env.speech_wav()));
  }
  size_t temp_entries() {
    return static_cast<size_t>(std::distance(fs::directory_iterator(env.tmp()), fs::directory_iterator()));
  }

  test::voice::SpeechEnv env;
  std::mutex log_mutex;
  std::vector<std::string> logged;
};

TEST_F(WhisperServerTest, AStartWhileAChildIsPresentSpawnsNothing) {
  env.install_standin("faster_whisper");
  auto dead = process::spawn_child(process::ChildCommand("true"));
  ASSERT_TRUE(dead.has_value());
  int pid = dead->pid();
  ASSERT_TRUE(wait_until([&] { return !test::voice::process_alive(pid); }));
  env.state().whisper_server->lock()->child = std::move(*dead);
  EXPECT_TRUE(start_whisper_server(members(), env.python()).has_value());
  EXPECT_EQ(server_pid(), pid);
  EXPECT_EQ(env.record("faster_whisper"), json::array());
}

TEST_F(WhisperServerTest, AStartErrorLineStopsTheServerAndSaysWhy) {
  env.install_standin("faster_whisper");
  write_text(env.site() / "av" / "__init__.py", "raise ImportError('no decoder here')\n");
  ::testing::internal::CaptureStdout();
  auto started = start_whisper_server(members(), env.python());
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().message, "Speech-to-text could not start: Whisper server error: faster-whisper not installed");
  EXPECT_NE(out.find("[Whisper] faster-whisper found, starting persistent server...\n[Whisper] Starting persistent "
                     "server: " + env.python() + " " + (env.resources() / "resources" / "whisper_server.py").string()),
            std::string::npos) << out;
  EXPECT_NE(out.find("[Whisper] Server stopped\n[Whisper] Failed to start: Whisper server error: faster-whisper not "
                     "installed\n"),
            std::string::npos) << out;
  EXPECT_EQ(server_pid(), 0);
}

TEST_F(WhisperServerTest, WithoutThePackageNothingStarts) {
  ::testing::internal::CaptureStdout();
  auto started = start_whisper_server(members(), env.python());
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().message, kNeedsFasterWhisper);
  EXPECT_EQ(out, "[Whisper] faster-whisper not installed \u2014 STT disabled\n");
  auto ensured = ensure_whisper_server(members());
  ASSERT_FALSE(ensured.has_value());
  EXPECT_EQ(ensured.error().message, kNeedsFasterWhisper);
}

TEST_F(WhisperServerTest, TheFirstJsonValueDecidesTheStart) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    bool ready;
    std::string printed;
    std::optional<std::string> backend;
  };
  const Case cases[] = {
      {"ready without a backend", {R"({"status": "ready"})"}, true, "[Whisper] Server ready (backend: unknown)\n",
       std::nullopt},
      {"garbage and blank lines first", {"garbage", "", "   ", "[1, 2", R"({"status": "ready", "backend": "x"})"},
       true, "[Whisper] Server ready (backend: x)\n", "x"},
      {"loading", {R"({"status": "loading"})"}, false, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env.install_standin("faster_whisper", {{"load_stdout", c.lines}});
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(start_whisper_server(members(), env.python()).has_value());
    std::string out = ::testing::internal::GetCapturedStdout();
    {
      auto record = env.state().whisper_server->lock();
      EXPECT_EQ(record->ready, c.ready);
      EXPECT_EQ(record->backend, c.backend);
    }
    if (!c.printed.empty()) {
      EXPECT_NE(out.find(c.printed), std::string::npos) << out;
    }
    if (!c.ready) {
      auto reply = whisper_request(members(), {{"action", "status"}});
      ASSERT_FALSE(reply.has_value());
      EXPECT_EQ(reply.error().message, "Whisper server not ready");
    }
    stop_whisper_server(*env.state().whisper_server->lock());
    env.state().whisper_server->lock()->backend.reset();
  }
}

TEST_F(WhisperServerTest, ALateReplyIsDroppedByTheNextRequestAndTheStopKeepsTheBackend) {
  env.install_standin("faster_whisper", {{"transcribe_sleep_s", 1.0}});
  VoiceTimings timings;
  timings.request_wait = 300ms;
  ASSERT_TRUE(start_whisper_server(members(timings), env.python()).has_value());
  fs::path wav = env.speech_wav();
  json request = {{"action", "transcribe"}, {"path", wav.string()}};
  auto first = whisper_request(members(timings), request);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().message, "Whisper transcription timed out");
  ASSERT_TRUE(wait_until([&] { return env.record("faster_whisper").size() >= 2; }));
  std::this_thread::sleep_for(1200ms);  // the late reply arrives
  env.set_plan("faster_whisper", json::object());
  ::testing::internal::CaptureStdout();
  timings.request_wait = 10s;
  auto second = whisper_request(members(timings), request);
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(out, "[Whisper] dropped 1 stale response(s) before sending\n");
  EXPECT_EQ((*second)["language"], "en");

  ::testing::internal::CaptureStdout();
  stop_whisper_server(*env.state().whisper_server->lock());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Whisper] Server stopped\n");
  auto record = env.state().whisper_server->lock();
  EXPECT_FALSE(record->child || record->stdin_writer || record->responses || record->ready);
  EXPECT_EQ(record->backend, std::optional<std::string>("faster-whisper"));
}

TEST_F(WhisperServerTest, AProbeThatRunsTooLongCountsAsLackingThePackageAndIsKilled) {
  fs::path slow = env.root() / "slow-python";
  fs::path pid_file = env.root() / "probe.pid";
  write_text(slow, "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec sleep 30\n");
  fs::permissions(slow, fs::perms::owner_all);
  VoiceTimings timings;
  timings.probe_checks = 5;
  timings.probe_interval = 20ms;
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(has_faster_whisper(members(timings), slow.string()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  int pid = std::stoi(test::voice::read_text(pid_file));
  EXPECT_TRUE(wait_until([&] { return !test::voice::process_alive(pid); }));
  env.install_standin("faster_whisper");
  EXPECT_TRUE(has_faster_whisper(members(), env.python()));
}

TEST_F(WhisperServerTest, TheResourceCopyOfTheScriptWinsOverTheWorkingFolderOne) {
  fs::path work = env.root() / "work";
  write_text(work / "public" / "whisper_server.py", "# development copy\n");
  fs::path before = fs::current_path();
  fs::current_path(work);
  VoiceMembers m = members();
  auto both = find_whisper_script(m.tools);
  fs::remove(env.resources() / "resources" / "whisper_server.py");
  auto development = find_whisper_script(m.tools);
  fs::remove(work / "public" / "whisper_server.py");
  auto none = find_whisper_script(m.tools);
  fs::current_path(before);
  EXPECT_EQ(both, env.resources() / "resources" / "whisper_server.py");
  EXPECT_EQ(development, fs::path("public") / "whisper_server.py");
  EXPECT_EQ(none, std::nullopt);
}

TEST_F(WhisperServerTest, AChildThatDiesBeforeAnsweringFailsTheStartAtOnce) {
  env.install_standin("faster_whisper", {{"die_in_load", 7}});
  auto started_at = std::chrono::steady_clock::now();
  ::testing::internal::CaptureStdout();
  auto started = start_whisper_server(members(), env.python());
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().message,
            "Speech-to-text could not start: Whisper server exited before it was ready (exit code 7).");
  EXPECT_LT(std::chrono::steady_clock::now() - started_at, 10s);
  EXPECT_EQ(server_pid(), 0);
}

TEST_F(WhisperServerTest, StopEverythingDuringASlowLoadEndsTheStartAtOnce) {
  env.install_standin("faster_whisper", {{"load_sleep_s", 60}});
  VoiceMembers m = members();
  auto start = std::async(std::launch::async, [&] { return start_whisper_server(m, env.python()); });
  ASSERT_TRUE(wait_until([&] { return env.record("faster_whisper").size() == 1; }));
  int pid = env.record("faster_whisper")[0]["pid"];
  auto stop_began = std::chrono::steady_clock::now();
  app::stop_all_backends(env.state());
  EXPECT_LT(std::chrono::steady_clock::now() - stop_began, 3s);
  auto started = start.get();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().message, "Speech-to-text could not start: Whisper server start was stopped.");
  EXPECT_TRUE(wait_until([&] { return !test::voice::process_alive(pid); }, 5s));
  EXPECT_EQ(server_pid(), 0);
}

TEST_F(WhisperServerTest, OutputThatIsNotUtf8NeverStopsTheReaders) {
  env.install_standin("faster_whisper", {{"noise_on_transcribe", true}});
  ASSERT_TRUE(start_whisper_server(members(), env.python()).has_value());
  json request = {{"action", "transcribe"}, {"path", env.speech_wav().string()}};
  VoiceTimings timings;
  timings.request_wait = 20s;
  for (int take = 0; take < 3; ++take) {
    SCOPED_TRACE(take);
    ::testing::internal::CaptureStdout();
    auto reply = whisper_request(members(timings), request);
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    EXPECT_EQ((*reply)["language"], "en");
    EXPECT_NE(out.find("[Whisper] \xEF\xBF\xBD"), std::string::npos);  // the bad line, decoded
  }
}

TEST_F(WhisperServerTest, StopEverythingEndsAReadyServer) {
  env.install_standin("faster_whisper");
  ASSERT_TRUE(start_whisper_server(members(), env.python()).has_value());
  int pid = server_pid();
  ASSERT_GT(pid, 0);
  ::testing::internal::CaptureStdout();
  app::stop_all_backends(env.state());
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Whisper] Server stopped\n"), std::string::npos);
  EXPECT_TRUE(wait_until([&] { return !test::voice::process_alive(pid); }));
  EXPECT_EQ(server_pid(), 0);
}

// ---- transcription ---------------------------------------------------------

TEST_F(WhisperServerTest, TheTakeExtensionComesFromTheMediaTypeCaseSensitively) {
  const std::pair<const char*, const char*> cases[] = {
      {"audio/webm;codecs=opus", ".webm"}, {"audio/x-wav", ".wav"}, {"audio/mpeg", ".mp3"}, {"audio/mp3", ".mp3"},
      {"audio/ogg", ".ogg"},  {"video/mp4", ".m4a"},    {"audio/m4a", ".m4a"},  {"", ".webm"},
      {"AUDIO/WAV", ".webm"},
  };
  for (const auto& [type, extension] : cases) EXPECT_EQ(take_extension(type), extension) << type;
}

TEST_F(WhisperServerTest, BadOrEmptyAudioIsRefusedBeforeAnythingIsMade) {
  auto unpadded = transcribe(members(), "aGk", "audio/wav");
  ASSERT_FALSE(unpadded.has_value());
  EXPECT_EQ(unpadded.error().message.rfind("base64 decode: ", 0), 0u) << unpadded.error().message;
  auto empty = transcribe(members(), "", "audio/wav");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message, "Empty audio data");
  EXPECT_EQ(temp_entries(), 0u);
  EXPECT_EQ(server_pid(), 0);
}

TEST_F(WhisperServerTest, ATakeIsTranscribedAndItsFolderRemoved) {
  env.install_standin("faster_whisper", {{"text", std::string(120, 'w')}});
  ::testing::internal::CaptureStdout();
  auto reply = transcribe(members(), wav_base64(), "audio/wav");
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(*reply, json({{"transcript", std::string(120, 'w')}, {"language", "en"}}));
  EXPECT_NE(out.find("[Whisper] Transcribed: \"" + std::string(80, 'w') + "\" (lang: en)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[Whisper] Transcribing: " + env.tmp().string() + "/kh-whisper-take-"), std::string::npos);
  EXPECT_NE(out.find("/take.wav ("), std::string::npos);
  EXPECT_TRUE(logged_message("transcribe ok"));
  EXPECT_EQ(temp_entries(), 0u);
  auto taken = env.record("faster_whisper").back();
  EXPECT_EQ(fs::path(taken["audio"].get<std::string>()).filename(), "take.wav");
}

TEST_F(WhisperServerTest, AnErrorReplyIsAnsweredUnchanged) {
  env.install_standin("faster_whisper", {{"fail_transcribe", "cannot decode"}});
  ::testing::internal::CaptureStdout();
  auto reply = transcribe(members(), files::encode_base64("not audio at all"), "audio/webm");
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, json({{"error", "cannot decode"}, {"transcript", ""}}));
  EXPECT_NE(out.find("[Whisper] Transcribed: \"\" (lang: ?)\n"), std::string::npos) << out;
  EXPECT_TRUE(logged_message("transcribe ok"));
  EXPECT_EQ(temp_entries(), 0u);
}

TEST_F(WhisperServerTest, AFailedStartFailsTheTakeAndLeavesNoFolder) {
  env.install_standin("faster_whisper", {{"die_in_load", 2}});
  ::testing::internal::CaptureStdout();
  auto reply = transcribe(members(), wav_base64(), "audio/wav");
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message,
            "Speech-to-text could not start: Whisper server exited before it was ready (exit code 2).");
  EXPECT_EQ(temp_entries(), 0u);
  EXPECT_FALSE(logged_message("transcribe failed"));
}

TEST_F(WhisperServerTest, AServerThatDiesOnItsFirstRequestIsRestartedOnce) {
  env.install_standin("faster_whisper", {{"exit_on_first_request", true}});
  ASSERT_TRUE(start_whisper_server(members(), env.python()).has_value());
  int first_pid = server_pid();
  ::testing::internal::CaptureStdout();
  auto reply = transcribe(members(), wav_base64(), "audio/wav");
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(reply.has_value()) << reply.error().message << out;
  EXPECT_EQ((*reply)["language"], "en");
  EXPECT_NE(out.find("[Whisper] server gone (Whisper transcription timed out), restarting once and retrying the take\n"),
            std::string::npos) << out;
  EXPECT_TRUE(logged_message("whisper restart after a dead pipe"));
  EXPECT_NE(server_pid(), first_pid);
}

TEST_F(WhisperServerTest, ATimeOutWithALiveServerDoesNotRestartIt) {
  env.install_standin("faster_whisper", {{"transcribe_sleep_s", 2}});
  VoiceTimings timings;
  timings.request_wait = 200ms;
  ASSERT_TRUE(start_whisper_server(members(timings), env.python()).has_value());
  int pid = server_pid();
  ::testing::internal::CaptureStdout();
  auto reply = transcribe(members(timings), wav_base64(), "audio/wav");
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message, "Whisper transcription timed out");
  EXPECT_EQ(out.find("restarting once"), std::string::npos);
  EXPECT_EQ(server_pid(), pid);
  EXPECT_TRUE(logged_message("transcribe failed"));
  EXPECT_EQ(temp_entries(), 0u);
}

TEST_F(WhisperServerTest, StatusWithoutAServerAsksForAnInterpreter) {
  EXPECT_EQ(whisper_status(members()), json({{"available", false}, {"backend", nullptr}, {"loading", false}}));
  env.install_standin("faster_whisper");
  EXPECT_EQ(whisper_status(members()), json({{"available", true}, {"backend", nullptr}, {"loading", false}}));
}

TEST_F(WhisperServerTest, StatusDuringASlowStartWaitsForIt) {
  env.install_standin("faster_whisper", {{"load_sleep_s", 1.5}});
  VoiceMembers m = members();
  auto start = std::async(std::launch::async, [&] { return start_whisper_server(m, env.python()); });
  ASSERT_TRUE(wait_until([&] { return env.record("faster_whisper").size() == 1; }));
  auto status = whisper_status(m);
  EXPECT_EQ(status, json({{"available", true}, {"backend", "faster-whisper"}, {"loading", false}}));
  EXPECT_TRUE(start.get().has_value());
}

}  // namespace
}  // namespace velto::voice
