// The piper-tts and faster-whisper installs into the tools Python, with the
// stand-in packages as wheels found through PIP_NO_INDEX and PIP_FIND_LINKS.
#include <gtest/gtest.h>

#include "voice/piper.h"
#include "voice/speech_installs.h"
#include "voice/stop_whisper_server.h"
#include "voice/whisper_server.h"
#include "voice_fixture.h"

namespace velto::voice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::voice::sh_quote;
using test::voice::shell;
using test::voice::wait_until;
using test::voice::write_text;

constexpr const char* kWhisperNoPython =
    "No Python found. Install Python first (Settings \u2192 ComfyUI \u2192 Install Python), then retry the Whisper "
    "install.";
constexpr const char* kTtsNoPython =
    "No Python found. Install Python first (Settings \u2192 ComfyUI \u2192 Install Python), then retry the neural TTS "
    "install.";

class SpeechInstalls : public ::testing::Test {
 protected:
  // The true asks SpeechEnv for a venv that has pip, which it leaves out by default. The wheel
  // folder starts empty, so pip finds no package until make_wheels has run.
  SpeechInstalls() : env(true) {
    wheels = env.root() / "wheels";
    fs::create_directories(wheels);
    env.env().set("PIP_NO_INDEX", "1");
    env.env().set("PIP_FIND_LINKS", wheels.string());
    env.env().set("PIP_DISABLE_PIP_VERSION_CHECK", "1");
  }
  // Builds both wheels with the system's python3 from specs of the form name==version@source
  // folder. It has to run before an install that is meant to get through pip.
  void make_wheels() {
    fs::path standins = fs::path(VELTO_SOURCE_DIR) / "tests" / "standins";
    EXPECT_EQ(shell("python3 " + sh_quote(standins / "pypi" / "make_wheels.py") + " " + sh_quote(wheels) + " " +
                    sh_quote("piper-tts==1.0@" + (standins / "piper").string()) + " " +
                    sh_quote("faster-whisper==1.0@" + (standins / "faster_whisper").string()) + " >/dev/null"),
              0);
  }
  json status(SpeechPackage kind) { return speech_install_status(members, kind); }
  // Returns the final status as a fresh read. The limit is 120 seconds because venv pip runs and
  // the download step both happen inside the wait.
  json wait_done(SpeechPackage kind) {
    EXPECT_TRUE(wait_until([&] { return status(kind)["status"] != "installing"; }, 120s));
    return status(kind);
  }
  std::string last_log(SpeechPackage kind) { return status(kind)["logs"].back(); }

  test::voice::SpeechEnv env;
  fs::path wheels;
  // Built from env, so it has to be declared after it: members are initialised in the order of
  // declaration.
  VoiceMembers members = env.members();
};

TEST_F(SpeechInstalls, BeforeAnyInstallBothAreIdleAndOnlyWhisperCarriesDownloadFigures) {
  // Called directly and not through status(), which converts to nlohmann::json and so sorts the
  // keys; the text compared here has "status" first.
  EXPECT_EQ(speech_install_status(members, SpeechPackage::kPiper).dump(), R"({"status":"idle","logs":[],"error":null})");
  EXPECT_EQ(speech_install_status(members, SpeechPackage::kWhisper).dump(),
            R"({"status":"idle","logs":[],"error":null,"download_progress":0,"download_total":0,"download_speed":0.0})");
}

TEST_F(SpeechInstalls, WithoutAUsablePythonTheStartFailsWithTheKindsTexts) {
  env.state().python_path->set("");
  // The folder is never created, so a search through PATH finds no interpreter either, after the
  // stored path was emptied.
  env.env().set("PATH", (env.root() / "empty-bin").string());
  auto tts = install_speech_package(members, SpeechPackage::kPiper);
  ASSERT_FALSE(tts.has_value());
  EXPECT_EQ(tts.error().message, "no_python: Python must be installed before Piper TTS.");
  // The failed start also stays readable in the status, with the same text as the last log line
  // and as the error.
  EXPECT_EQ(status(SpeechPackage::kPiper),
            json({{"status", "error"},
                  {"logs", {"Starting neural TTS (Piper) installation...", kTtsNoPython}},
                  {"error", kTtsNoPython}}));

  // A ComfyUI environment under a "WindowsApps" folder is answered first and refused.
  fs::path comfy = env.root() / "WindowsApps" / "ComfyUI";
  // A main.py and a venv with a working interpreter link make this a plausible ComfyUI folder, so
  // the "WindowsApps" part of its path is what gets it refused.
  write_text(comfy / "main.py", "");
  write_text(comfy / "venv" / "pyvenv.cfg", "home = /usr/bin\n");
  fs::create_directories(comfy / "venv" / "bin");
  fs::create_symlink("/usr/bin/python3", comfy / "venv" / "bin" / "python");
  env.env().set("COMFYUI_PATH", comfy.string());
  // A usable Python is stored again on purpose. The start still fails, which shows that the
  // refused ComfyUI environment does not fall through to the stored interpreter.
  env.state().python_path->set(env.python());
  auto whisper = install_speech_package(members, SpeechPackage::kWhisper);
  ASSERT_FALSE(whisper.has_value());
  EXPECT_EQ(whisper.error().message, "no_python: Python must be installed before faster-whisper.");
  EXPECT_EQ(status(SpeechPackage::kWhisper)["error"], kWhisperNoPython);
}

TEST_F(SpeechInstalls, PiperIsInstalledThenTheDefaultVoiceIsFetched) {
  make_wheels();
  auto started = install_speech_package(members, SpeechPackage::kPiper);
  ASSERT_TRUE(started.has_value()) << started.error().message;
  EXPECT_EQ(*started, json({{"status", "installing"}}));
  auto done = wait_done(SpeechPackage::kPiper);
  EXPECT_EQ(done["status"], "complete") << done.dump(1);
  auto logs = done["logs"];
  // The first two lines have fixed places. Output from pip may follow them, so the download line
  // is searched for and not indexed.
  EXPECT_EQ(logs[0], "Starting neural TTS (Piper) installation...");
  EXPECT_EQ(logs[1], "Installing piper-tts via " + env.python() + " (this can take a few minutes)\u2026");
  EXPECT_NE(std::find(logs.begin(), logs.end(),
                      "piper-tts installed. Downloading the en_US-lessac-medium voice (~63 MB)\u2026"),
            logs.end());
  EXPECT_EQ(logs.back(), "Neural TTS is ready.");
  EXPECT_EQ(done["error"], nullptr);
  EXPECT_TRUE(piper_voice_installed(kDefaultPiperVoice));
}

TEST_F(SpeechInstalls, AnImportablePiperSkipsPipAndASecondStartWaits) {
  env.install_standin("piper", {{"download_sleep_s", 1.5}});
  ASSERT_TRUE(install_speech_package(members, SpeechPackage::kPiper).has_value());
  auto again = install_speech_package(members, SpeechPackage::kPiper);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, json({{"status", "already_installing"}}));
  auto done = wait_done(SpeechPackage::kPiper);
  // The full list is compared, so it also shows that the second start neither cleared the log nor
  // added a line to it.
  EXPECT_EQ(done["logs"], json({"Starting neural TTS (Piper) installation...",
                                "piper-tts is already installed \u2014 skipping pip.",
                                "piper-tts installed. Downloading the en_US-lessac-medium voice (~63 MB)\u2026",
                                "Neural TTS is ready."}));
  EXPECT_EQ(env.record("piper").back()["argv"],
            json({"en_US-lessac-medium", "--download-dir", piper_voices_dir()->string()}));
}

TEST_F(SpeechInstalls, AFailedDownloadEndsInError) {
  env.install_standin("piper", {{"download", "fail"}});
  ASSERT_TRUE(install_speech_package(members, SpeechPackage::kPiper).has_value());
  auto done = wait_done(SpeechPackage::kPiper);
  EXPECT_EQ(done["status"], "error");
  EXPECT_EQ(done["error"], "Voice download failed:\ndownload refused: en_US-lessac-medium\n");
}

// No wheels are made here, so with the index switched off pip has nowhere to find piper-tts and
// fails. The capture has to span wait_done, because the message is printed while the install runs
// in the background.
TEST_F(SpeechInstalls, AFailedPipEndsAtOnceWithoutADownload) {
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(install_speech_package(members, SpeechPackage::kPiper).has_value());
  auto done = wait_done(SpeechPackage::kPiper);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(done["status"], "error");
  std::string error = done["error"];
  // A search with rfind from position 0 can match at the start alone, so this is a prefix test;
  // the text after the blank line comes from pip and varies.
  EXPECT_EQ(error.rfind("piper-tts installation failed.\n\n", 0), 0u) << error;
  EXPECT_NE(out.find("[TTS Install] piper-tts installation failed.\n\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(*piper_voices_dir() / "en_US-lessac-medium.onnx"));
  // The missing voice file could also mean a failed download, so the log is checked to show that
  // none was begun.
  for (const auto& line : done["logs"]) EXPECT_EQ(line.get<std::string>().find("Downloading the"), std::string::npos);
}

TEST_F(SpeechInstalls, FasterWhisperIsInstalledAndTheServerStarted) {
  make_wheels();
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(install_speech_package(members, SpeechPackage::kWhisper).has_value());
  auto done = wait_done(SpeechPackage::kWhisper);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(done["status"], "complete") << done.dump(1) << out;
  auto logs = done["logs"];
  EXPECT_NE(std::find(logs.begin(), logs.end(), "faster-whisper installed. Starting the speech-to-text server\u2026"),
            logs.end());
  EXPECT_EQ(logs.back(), "Speech-to-text is ready.");
  // "complete" must come with a server that is marked ready, not merely started. The child is
  // killed and reaped when SpeechEnv is destroyed.
  EXPECT_TRUE(env.state().whisper_server->lock()->ready);
}

TEST_F(SpeechInstalls, AReadyServerIsNotRestarted) {
  make_wheels();
  // The package is put in place by hand because the server has to run before the install is
  // started.
  env.install_standin("faster_whisper");
  ASSERT_TRUE(start_whisper_server(members, env.python()).has_value());
  // The process id is copied while the record is locked, and the lock ends with this statement, so
  // the install can take it afterwards.
  int pid = env.state().whisper_server->lock()->child->pid();
  ASSERT_TRUE(install_speech_package(members, SpeechPackage::kWhisper).has_value());
  auto done = wait_done(SpeechPackage::kWhisper);
  EXPECT_EQ(done["logs"].back(), "Speech-to-text is ready.");
  // The same id after the install means the running process was kept; a restart would have given a
  // new child.
  EXPECT_EQ(env.state().whisper_server->lock()->child->pid(), pid);
}

TEST_F(SpeechInstalls, AMissingScriptStillEndsComplete) {
  make_wheels();
  // This deletes the copy that SpeechEnv made in its temporary resource folder, not the script in
  // the source tree.
  fs::remove(env.resources() / "resources" / "whisper_server.py");
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(install_speech_package(members, SpeechPackage::kWhisper).has_value());
  auto done = wait_done(SpeechPackage::kWhisper);
  std::string out = ::testing::internal::GetCapturedStdout();
  // The package itself did install, so a server that cannot start changes the last log line and
  // leaves the status "complete".
  EXPECT_EQ(done["status"], "complete");
  EXPECT_EQ(done["logs"].back(),
            "faster-whisper installed. The STT server will finish loading shortly (or on next launch).");
  EXPECT_NE(out.find("[Whisper] whisper_server.py not found\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace velto::voice
