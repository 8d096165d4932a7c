// What the voice tests share: a private HOME, XDG folders, TMPDIR and PATH; a
// tools Python (a venv over the system's, for numpy and PyAV) stored as the
// resolved interpreter, with stand-in packages copied into it; the server
// script in a temporary resource folder; audio made by espeak-ng and sox.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/voice_members.h"
#include "engine/launch_program.h"
#include "support/temp_env.h"
#include "voice/voice_members.h"
#include "voice_files.h"

namespace velto::test::voice {
namespace fs = std::filesystem;

class SpeechEnv {
 public:
  explicit SpeechEnv(bool with_pip = false) {
    tmp_ = env_.root() / "tmp";
    bin_ = env_.root() / "bin";
    fs::create_directories(tmp_);
    fs::create_directories(bin_);
    env_.set("TMPDIR", tmp_.string());
    env_.set("PATH", bin_.string() + ":/usr/bin:/bin");
    env_.set("COMFYUI_PATH", std::nullopt);
    venv_ = env_.root() / "tools-venv";
    std::string flags = with_pip ? "--system-site-packages" : "--system-site-packages --without-pip";
    EXPECT_EQ(shell("/usr/bin/python3 -m venv " + flags + " " + sh_quote(venv_)), 0);
    site_ = fs::path(shell_output(sh_quote(python()) + " -c 'import sysconfig; print(sysconfig.get_paths()[\"purelib\"])'")
                         .substr(0));
    std::string site_text = site_.string();
    while (!site_text.empty() && (site_text.back() == '\n' || site_text.back() == ' ')) site_text.pop_back();
    site_ = site_text;
    resources_ = env_.root() / "resources-root";
    fs::create_directories(resources_ / "resources");
    fs::copy_file(fs::path(VELTO_SOURCE_DIR) / "web" / "public" / "whisper_server.py",
                  resources_ / "resources" / "whisper_server.py");
    engine::set_engine_locations({.exe_dir = resources_, .program_dir = resources_, .data_dir = {}, .build_tree = false});
    state_ = std::make_unique<app::AppState>(app::AppStateInit{});
    state_->python_path->set(python());
  }
  ~SpeechEnv() {
    if (state_) {
      auto record = state_->whisper_server->lock();
      if (record->child) {
        (void)record->child->kill();
        (void)record->child->wait();
      }
    }
    state_.reset();
    engine::set_engine_locations(engine::default_engine_locations());
  }

  TempEnv& env() { return env_; }
  app::AppState& state() { return *state_; }
  const fs::path& tmp() const { return tmp_; }
  const fs::path& root() const { return env_.root(); }
  const fs::path& site() const { return site_; }
  const fs::path& resources() const { return resources_; }
  std::string python() const { return (venv_ / "bin" / "python").string(); }

  // The voice members as the application connects them, with shortened limits.
  velto::voice::VoiceMembers members(velto::voice::VoiceTimings timings = {}) {
    auto out = app::voice_members(*state_);
    out.timings = timings;
    return out;
  }

  // Copies tests/standins/<name>/<name> into the tools Python's site folder,
  // with a plan in its "standin.json".
  fs::path install_standin(const std::string& name, const nlohmann::json& plan = nlohmann::json::object()) {
    fs::path target = site_ / name;
    fs::copy(fs::path(VELTO_SOURCE_DIR) / "tests" / "standins" / name / name, target,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    write_text(target / "standin.json", plan.dump());
    return target;
  }
  void set_plan(const std::string& name, const nlohmann::json& plan) {
    write_text(site_ / name / "standin.json", plan.dump());
  }
  nlohmann::json record(const std::string& name) {
    std::string text = read_text(site_ / name / "standin-record.json");
    return text.empty() ? nlohmann::json::array() : nlohmann::json::parse(text);
  }

  // Audio made by espeak-ng (22,050 Hz mono), converted by sox or ffmpeg.
  fs::path speech_wav(const std::string& text = "hello there") {
    fs::path out = root() / "audio" / "speech.wav";
    fs::create_directories(out.parent_path());
    EXPECT_EQ(shell("espeak-ng -w " + sh_quote(out) + " '" + text + "'"), 0);
    return out;
  }
  fs::path sox(const fs::path& in, const std::string& name, const std::string& options) {
    fs::path out = in.parent_path() / name;
    EXPECT_EQ(shell("sox " + sh_quote(in) + " " + options + " " + sh_quote(out)), 0);
    return out;
  }

 private:
  TempEnv env_;
  fs::path tmp_;
  fs::path bin_;
  fs::path venv_;
  fs::path site_;
  fs::path resources_;
  std::unique_ptr<app::AppState> state_;
};

}  // namespace velto::test::voice
