// A world for the LM Studio tests: private HOME and XDG folders, a PATH of
// a private bin folder plus the system's, the `lms` stand-in recording its
// runs, and helpers to start the stand-in LM Studio server and service.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model_servers/private_network.h"
#include "model_servers/standin_server.h"
#include "support/temp_env.h"

namespace velto::test {

inline std::filesystem::path lms_standin() {
  return std::filesystem::path(VELTO_SOURCE_DIR) / "tests" / "standins" / "lms" / "lms";
}

class LmsWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    std::filesystem::create_directories(bin());
    env.set("PATH", bin().string() + ":/usr/bin:/bin");
    for (const char* name : {"LOCALAPPDATA", "PROGRAMFILES", "PROGRAMFILES(X86)", "PROGRAMW6432"}) {
      env.set(name, std::nullopt);
    }
    env.set("LMS_STANDIN_RECORD", record_path().string());
    env.set("STANDIN_OWNER_PID", std::to_string(::getpid()));
    env.set("LMS_STANDIN_SERVER_PID_FILE", (env.root() / "server-pids").string());
  }
  // Servers that `lms server start` left running end with the test.
  void TearDown() override {
    std::ifstream pids(env.root() / "server-pids");
    for (pid_t pid; pids >> pid;) ::kill(pid, SIGKILL);
  }

  std::filesystem::path bin() const { return env.root() / "bin"; }
  std::filesystem::path record_path() const { return env.root() / "lms-runs.jsonl"; }
  std::filesystem::path home_lms() const { return env.home() / ".lmstudio" / "bin" / "lms"; }

  // Puts the `lms` stand-in where LM Studio puts it.
  void install_home_lms() {
    std::filesystem::create_directories(home_lms().parent_path());
    std::filesystem::create_symlink(lms_standin(), home_lms());
  }
  void install_path_lms() { std::filesystem::create_symlink(lms_standin(), bin() / "lms"); }

  // The argument lists of every `lms` run so far.
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> out;
    std::ifstream file(record_path());
    for (std::string line; std::getline(file, line);) {
      out.push_back(nlohmann::json::parse(line)["args"].get<std::vector<std::string>>());
    }
    return out;
  }

  // LM Studio's HTTP server on 127.0.0.1:1234.
  std::unique_ptr<StandinServer> start_server(const std::map<std::string, std::string>& settings = {}) {
    return std::make_unique<StandinServer>("lms/server.py", std::vector<std::string>{"--port", "1234"}, settings);
  }
  // LM Studio's background service on one of its ports.
  std::unique_ptr<StandinServer> start_service(uint16_t port, const std::string& body) {
    return std::make_unique<StandinServer>(
        "lms/server.py", std::vector<std::string>{"--mode", "daemon", "--port", std::to_string(port)},
        std::map<std::string, std::string>{{"LMS_DAEMON_BODY", body}});
  }

  TempEnv env;
};

}  // namespace velto::test
