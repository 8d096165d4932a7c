// The world of the voice-loop tests: a private HOME, XDG folders, TMPDIR and
// PATH; a resource folder "resources/voice_loop" holding the stand-in sidecar
// package, a requirements.txt of stub wheels (found through PIP_NO_INDEX and
// PIP_FIND_LINKS), a models.json of generated files and a python.json whose
// archive wraps the system's python3; the HTTPS download stand-in that serves
// them (its CA trusted through KH_TEST_CA_FILE); and an AppState whose voice
// members are connected as the application connects them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/voice_members.h"
#include "core/sha256_file.h"
#include "engine/launch_program.h"
#include "model_servers/standin_server.h"
#include "net/http_client.h"
#include "support/temp_env.h"
#include "voice/voice_install.h"
#include "voice/voice_loop_manifest.h"
#include "voice/voice_members.h"
#include "voice/voice_setup.h"
#include "voice_fixture.h"

namespace velto::test::voice {

inline std::string system_python3_version() {
  std::string text = shell_output("/usr/bin/python3 -c \"import sys; print('%d.%d.%d' % sys.version_info[:3])\"");
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

inline fs::path loopback_certificates() {
  static fs::path folder = [] {
    fs::path dir = make_temp_dir("kh-voice-cert");
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext "
                          "subjectAltName=IP:127.0.0.1 -keyout " +
                          (dir / "key.pem").string() + " -out " + (dir / "cert.pem").string() + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
    return dir;
  }();
  return folder;
}

// One generated model file: its bytes are a function of the seed.
struct ModelFileSpec {
  std::string path;
  size_t size;
  char seed;
};

class VoiceLoopWorld {
 public:
  VoiceLoopWorld() {
    fs::create_directories(tmp_);
    fs::create_directories(bin_);
    fs::create_directories(served_);
    env_.set("TMPDIR", tmp_.string());
    env_.set("PATH", bin_.string() + ":/usr/bin:/bin");
    env_.set("COMFYUI_PATH", std::nullopt);
    env_.set("KH_TEST_CA_FILE", (loopback_certificates() / "cert.pem").string());
    env_.set("PIP_NO_INDEX", "1");
    env_.set("PIP_FIND_LINKS", wheels_.string());
    fs::create_directories(resources_);
    fs::copy(fs::path(VELTO_SOURCE_DIR) / "tests" / "standins" / "kh_voice_loop", resources_ / "kh_voice_loop",
             fs::copy_options::recursive);
    make_wheels();
    write_requirements();
    make_python_archive("exec /usr/bin/python3 \"$@\"\n");
    write_models();
    engine::set_engine_locations({.exe_dir = app_root_, .program_dir = app_root_, .data_dir = {}, .build_tree = false});
    state_ = std::make_unique<app::AppState>(app::AppStateInit{});
  }
  ~VoiceLoopWorld() {
    state_.reset();
    engine::set_engine_locations(engine::default_engine_locations());
  }

  const fs::path& root() const { return env_.root(); }
  const fs::path& resources() const { return resources_; }
  const fs::path& served() const { return served_; }
  fs::path install() const { return velto::voice::voice_install_dir(); }
  app::AppState& state() { return *state_; }
  TempEnv& env() { return env_; }

  velto::voice::VoiceMembers members(velto::voice::VoiceTimings timings = {}) {
    auto out = app::voice_members(*state_);
    out.timings = timings;
    return out;
  }

  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(server_.port()) + path;
  }

  // Stub wheels of the six packages the import check loads.
  void make_wheels(const std::string& torch_init = "__version__ = '2.5.1'\n") {
    fs::path stubs = root() / "stubs";
    fs::remove_all(stubs);
    auto stub = [&](const std::string& dist, const std::string& module, const std::string& init) {
      write_text(stubs / dist / module / "__init__.py", init);
    };
    stub("pipecat-ai", "pipecat", "__version__ = '0.0.90'\n");
    stub("faster-whisper", "faster_whisper", "__version__ = '1.1.0'\n");
    stub("pocket-tts", "pocket_tts", "__version__ = '1.0.0'\n");
    stub("torch", "torch", torch_init);
    std::string specs;
    for (const char* spec : {"pipecat-ai==0.0.90", "faster-whisper==1.1.0", "pocket-tts==1.0.0", "torch==2.5.1"}) {
      std::string name = std::string(spec).substr(0, std::string(spec).find("=="));
      specs += " " + sh_quote(std::string(spec) + "@" + (stubs / name).string());
    }
    specs += " uvicorn==0.30.0 onnxruntime==1.20.0";
    fs::remove_all(wheels_);
    ASSERT_EQ(shell("/usr/bin/python3 " + sh_quote(fs::path(VELTO_SOURCE_DIR) / "tests/standins/pypi/make_wheels.py") +
                    " " + sh_quote(wheels_) + specs + " >/dev/null"),
              0);
  }

  void write_requirements(const std::string& extra = "") {
    write_text(resources_ / "requirements.txt",
               "pipecat-ai==0.0.90\nfaster-whisper==1.1.0\npocket-tts==1.0.0\ntorch==2.5.1\nuvicorn==0.30.0\n"
               "onnxruntime==1.20.0\n" + extra);
  }

  // "python/bin/python3.12" running `script`, packed as served/python.tar.gz,
  // and python.json naming it with `version`.
  void make_python_archive(const std::string& script, const std::string& version = system_python3_version()) {
    fs::path tree = root() / "python-tree";
    fs::remove_all(tree);
    write_text(tree / "python" / "bin" / "python3.12", "#!/bin/sh\n" + script);
    fs::permissions(tree / "python" / "bin" / "python3.12", fs::perms::owner_all);
    ASSERT_EQ(shell("tar -czf " + sh_quote(served_ / "python.tar.gz") + " -C " + sh_quote(tree) + " python"), 0);
    write_python_json("python.tar.gz", version);
  }
  void write_python_json(const std::string& archive, const std::string& version) {
    nlohmann::json list = {{"schema", 1},
                           {"version", version},
                           {"builds",
                            {{{"target", "x86_64-unknown-linux-gnu"},
                              {"url", url("/file/" + archive)},
                              {"size", fs::file_size(served_ / archive)},
                              {"sha256", *core::sha256_file(served_ / archive)},
                              {"exe", "bin/python3.12"}}}}};
    write_text(resources_ / "python.json", list.dump());
  }

  // Two shared models and the voices "alba" and "bob"; `query` is added to
  // every address (a pace, for instance).
  void write_models(const std::string& query = "") {
    nlohmann::json models = nlohmann::json::array();
    auto add = [&](const std::string& id, const std::string& role, const std::string& name, const ModelFileSpec& file) {
      std::string bytes(file.size, '\0');
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + file.seed) % 251);
      std::string served_name = file.path;
      std::replace(served_name.begin(), served_name.end(), '/', '_');
      fs::path served_file = served_ / served_name;
      write_text(served_file, bytes);
      models.push_back({{"id", id},
                        {"role", role},
                        {"name", name},
                        {"license", "MIT"},
                        {"revision", "r1"},
                        {"files",
                         {{{"path", file.path},
                           {"url", url("/file/" + served_file.filename().string() + query)},
                           {"size", file.size},
                           {"sha256", *core::sha256_file(served_file)}}}}});
    };
    add("stt", "stt", "Speech recognition", {"stt/model.bin", 3000, 1});
    add("tts", "tts", "Speech", {"tts/model.bin", big_model_size, 2});
    add("tts-voice-alba", "tts-voice", "Alba", {"voices/alba.safetensors", 700, 3});
    add("tts-voice-bob", "tts-voice", "Bob", {"voices/bob.safetensors", bob_size, 4});
    write_text(resources_ / "models.json", nlohmann::json{{"schema", 1}, {"models", models}}.dump());
  }

  nlohmann::json requests() {
    net::HttpRequest request;
    request.url = url("/__requests");
    request.ca_file = (loopback_certificates() / "cert.pem").string();
    auto reply = net::http_call(request);
    return reply ? nlohmann::json::parse(reply->body) : nlohmann::json::array({"unreadable"});
  }
  void forget_requests() {
    net::HttpRequest request;
    request.url = url("/__reset");
    request.ca_file = (loopback_certificates() / "cert.pem").string();
    (void)net::http_call(request);
  }

  // Runs one setup to its end on this thread, as the install command starts it.
  velto::voice::VoiceSetupStatus run_setup(bool force = false, velto::voice::VoiceLoopTools* tools = nullptr) {
    auto m = members();
    {
      auto record = m.voice_setup.status->lock();
      *record = velto::voice::VoiceSetupStatus{};
      record->status = velto::voice::SetupState::kRunning;
      record->phase = velto::voice::SetupPhase::kChecking;
      record->message = "Checking what is already installed.";
    }
    m.voice_setup.cancel->store(false);
    velto::voice::VoiceSetupJob job{install(), resources_, m.voice_setup, tools ? *tools : m.loop_tools, force};
    velto::voice::voice_setup(job);
    return m.voice_setup.status->snapshot();
  }

  // An install that the checks call complete without running the setup: the
  // system's python3 as the environment's interpreter, the current voice's
  // files in place and recorded.
  void fake_complete_install(const std::string& voice = "") {
    const fs::path dir = install();
    fs::create_directories(dir / "venv" / "bin");
    fs::create_directories(dir / "python");
    std::error_code ec;
    fs::remove(dir / "venv" / "bin" / "python", ec);
    fs::create_symlink("/usr/bin/python3", dir / "venv" / "bin" / "python");
    velto::voice::VoiceInstallState state;
    state.python_version = system_python3_version();
    state.requirements_sha256 = *core::sha256_file(resources_ / "requirements.txt");
    state.voice = voice;
    auto manifest = velto::voice::read_model_manifest(resources_);
    ASSERT_TRUE(manifest) << manifest.error().message;
    for (const auto& entry :
         velto::voice::active_voice_models(*manifest, velto::voice::resolve_voice(manifest->models, voice))) {
      for (const auto& file : entry.files) {
        std::string served_name = file.path;
        std::replace(served_name.begin(), served_name.end(), '/', '_');
        fs::create_directories(velto::voice::voice_model_path(dir, file.path).parent_path());
        fs::copy_file(served_ / served_name, velto::voice::voice_model_path(dir, file.path),
                      fs::copy_options::overwrite_existing);
        state.verified_models[file.path] = file.file.sha256;
      }
    }
    ASSERT_TRUE(velto::voice::save_voice_install_state(state, dir));
  }

  // What the stand-in sidecar does next, and what it recorded.
  void set_sidecar_plan(const nlohmann::json& plan) { write_text(resources_ / "standin.json", plan.dump()); }
  nlohmann::json sidecar_record() {
    std::string text = read_text(resources_ / "standin-record.json");
    return text.empty() ? nlohmann::json() : nlohmann::json::parse(text);
  }

  size_t big_model_size = 5000;
  size_t bob_size = 900;

 private:
  TempEnv env_;
  fs::path tmp_ = env_.root() / "tmp";
  fs::path bin_ = env_.root() / "bin";
  fs::path served_ = env_.root() / "served";
  fs::path wheels_ = env_.root() / "wheels";
  fs::path app_root_ = env_.root() / "app";
  fs::path resources_ = app_root_ / "resources" / "voice_loop";
  StandinServer server_{"downloads/server.py",
                        {"--root", served_.string(), "--tls-cert", (loopback_certificates() / "cert.pem").string(),
                         "--tls-key", (loopback_certificates() / "key.pem").string()}};
  std::unique_ptr<app::AppState> state_;
};

}  // namespace velto::test::voice
