// Shared pieces of the ComfyUI and Ollama supervision tests: fixture ComfyUI
// folders built from the stand-in, real venvs with tiny torch / flash_attn
// packages, an nvidia-smi stand-in on a private PATH, free ports and a
// condition wait.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/temp_env.h"

namespace velto::test::comfy {

namespace fs = std::filesystem;
using nlohmann::json;

inline fs::path standins() { return fs::path(VELTO_SOURCE_DIR) / "tests" / "standins"; }

inline void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline json read_json(const fs::path& path) {
  auto parsed = json::parse(read_file(path), nullptr, false);
  return parsed.is_discarded() ? json() : parsed;
}

// A ComfyUI folder made of the stand-in's main.py (with the API server it
// serves through) and "comfy" package.
inline fs::path make_comfy_folder(const fs::path& folder, const json& plan = json::object()) {
  fs::create_directories(folder / "comfy");
  for (const char* file : {"main.py", "api_server.py", "upload_receiver.py"}) {
    fs::copy_file(standins() / "comfyui" / file, folder / file, fs::copy_options::overwrite_existing);
  }
  fs::copy_file(standins() / "comfyui" / "comfy" / "__init__.py", folder / "comfy" / "__init__.py",
                fs::copy_options::overwrite_existing);
  if (!plan.empty()) write_file(folder / "standin.json", plan.dump());
  return folder;
}

// A real virtual environment (no pip); answers its interpreter.
inline fs::path make_venv(const fs::path& env) {
  std::string command = "/usr/bin/python3 -m venv --without-pip '" + env.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("python3 -m venv failed");
  return env / "bin" / "python";
}

inline fs::path site_packages(const fs::path& env) {
  for (const auto& entry : fs::directory_iterator(env / "lib")) {
    if (fs::exists(entry.path() / "site-packages")) return entry.path() / "site-packages";
  }
  throw std::runtime_error("no site-packages in " + env.string());
}

// The torch stand-in (tests/standins/torch) in the environment's
// site-packages; its answer is chosen by torch/answer.txt ("cuda", "xpu",
// "none", "silent" for no output, "hang") and, for the card check, by an
// optional torch/card.json; each import appends a line to torch/probes.log.
inline fs::path add_torch(const fs::path& env, const std::string& answer, const json& card = json()) {
  fs::path torch = site_packages(env) / "torch";
  fs::create_directories(torch);
  fs::copy_file(standins() / "torch" / "__init__.py", torch / "__init__.py", fs::copy_options::overwrite_existing);
  write_file(torch / "answer.txt", answer);
  if (!card.is_null()) write_file(torch / "card.json", card.dump());
  return torch;
}

inline int probe_count(const fs::path& torch) {
  std::ifstream in(torch / "probes.log");
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

inline void add_flash_attn(const fs::path& env) {
  write_file(site_packages(env) / "flash_attn" / "__init__.py", "def flash_attn_func(*args):\n    return None\n");
}

// A folder for PATH holding an nvidia-smi stand-in: NVIDIA_SMI_STANDIN says
// "ok" (exit 0), "fail" (exit 9) or "hang".
inline fs::path make_tool_bin(const fs::path& bin) {
  write_file(bin / "nvidia-smi", R"SH(#!/bin/sh
case "$NVIDIA_SMI_STANDIN" in
  ok) exit 0 ;;
  hang) exec sleep 3600 ;;
  *) exit 9 ;;
esac
)SH");
  fs::permissions(bin / "nvidia-smi", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  return bin;
}

inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

inline bool pid_alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  if (text.empty()) return false;
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// A private environment for one test: TempEnv plus PATH limited to a tool
// folder and the system folders, and no ComfyUI or Windows folder variables.
class Env {
 public:
  Env() {
    bin_ = make_tool_bin(env_.root() / "bin");
    env_.set("PATH", bin_.string() + ":/usr/bin:/bin");
    env_.set("COMFYUI_PATH", std::nullopt);
    env_.set("LOCALAPPDATA", std::nullopt);
    env_.set("NVIDIA_SMI_STANDIN", "fail");
    env_.set("OLLAMA_HOST", std::nullopt);
  }
  fs::path home() const { return env_.home(); }
  fs::path root() const { return env_.root(); }
  fs::path bin() const { return bin_; }
  fs::path config_dir() const { return env_.data_home() / "velto-ai"; }
  fs::path config_json() const { return config_dir() / "config.json"; }
  void set(const std::string& name, const std::optional<std::string>& value) { env_.set(name, value); }

 private:
  TempEnv env_;
  fs::path bin_;
};

}  // namespace velto::test::comfy

#include "support/child_process.h"
#include "support/http_get.h"

namespace velto::test::comfy {

// The Ollama stand-in's server on a loopback port (any free one by default),
// scripted by a JSON file the test writes.
class OllamaStandin {
 public:
  explicit OllamaStandin(const fs::path& script, uint16_t port = 0, const std::string& host = "127.0.0.1") {
    child_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", (standins() / "ollama" / "server.py").string(), "--host", host,
                                 "--port", std::to_string(port)},
        std::map<std::string, std::string>{{"OLLAMA_STANDIN_SCRIPT", script.string()}});
    auto line = child_->wait_for_line("listening on", std::chrono::seconds(10));
    if (!line) throw std::runtime_error("the Ollama stand-in did not start: " + child_->output());
    port_ = static_cast<uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
  }
  uint16_t port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::unique_ptr<ChildProcess> child_;
  uint16_t port_ = 0;
};

}  // namespace velto::test::comfy
