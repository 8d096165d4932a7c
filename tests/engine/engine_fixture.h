// EngineTest: the fixture of the engine supervision tests.
//
// Every test program of this folder runs in a network namespace of its own
// (when the process may create one), so the engine's fixed ports 8127-8148
// and 8128 are private to it. Each test gets private HOME/XDG folders, an
// AppState, the stand-in engine (tests/standins/engine/server.py) as
// "kh-llama-server" in a resource folder, a models folder, stand-in graphics
// tools first on PATH, a short health budget, and every log event recorded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "core/log_format.h"
#include "core/log_filter.h"
#include "support/temp_env.h"

namespace velto::test {
using namespace velto::app;

// True when this process runs in a private network namespace.
bool in_private_network();

struct LoggedEvent {
  core::LogLevel level;
  std::string target;
  std::string message;
  nlohmann::json fields;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A small file that passes the GGUF check, with the stand-in's script beside it.
  std::filesystem::path make_model(const std::string& name, const nlohmann::json& script = {});
  // The launches the stand-in recorded for a model: each launch's record.
  std::vector<nlohmann::json> launches(const std::filesystem::path& model);
  std::vector<nlohmann::json> requests(const std::filesystem::path& model);
  std::vector<std::vector<std::string>> launch_argv(const std::filesystem::path& model);

  std::vector<LoggedEvent> logged(const std::string& message);
  std::vector<LoggedEvent> all_logged();

  // Uses a real program instead of the stand-in (the end-to-end tests).
  void use_program(const std::filesystem::path& program);
  // An executable shell script (starts in milliseconds even on a busy machine).
  std::filesystem::path write_script(const std::string& name, const std::string& body);
  static std::filesystem::path write_executable(const std::filesystem::path& path,
                                                const std::string& body);
  // What the stand-in nvidia-smi on PATH prints for the free-memory query,
  // and the one card (of that total memory) it lists for the card query;
  // nothing makes that query fail.
  void set_nvidia_smi(std::optional<std::string> output);
  void set_detected_total_mib(std::optional<uint64_t> mib);

  // pid of the recorded engine (0 when none).
  pid_t engine_pid();
  pid_t embed_pid();

  // Waits (bounded) until `done` holds.
  static bool wait_until(const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::seconds(10));

  std::unique_ptr<TempEnv> env;
  std::unique_ptr<app::AppState> state;
  std::filesystem::path root;
  std::filesystem::path resources;
  std::filesystem::path models;
  std::filesystem::path tools;

 private:
  std::mutex log_mutex_;
  std::vector<LoggedEvent> events_;
};

// A free TCP listener on 127.0.0.1 at `port` held for the object's life.
class PortHolder {
 public:
  explicit PortHolder(uint16_t port);
  ~PortHolder();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace velto::test
