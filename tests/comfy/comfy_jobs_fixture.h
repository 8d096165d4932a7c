// The fixture of the ComfyUI install, update and repair job tests: a private
// environment, a bare git repository standing in for ComfyUI's own (reached
// through the test HOME's insteadOf), pip kept on loopback, and the wheels
// an install needs for the stand-in package index.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "comfy/comfy_job.h"
#include "comfy/comfy_job_params.h"
#include "comfy/comfy_test_fixture.h"
#include "python/python_fixture.h"
#include "python/requirements_file.h"
#include "support/loopback_port.h"

namespace velto::test::comfy {

inline std::string sh(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) throw std::runtime_error("popen failed");
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  if (::pclose(pipe) != 0) throw std::runtime_error(command + " failed: " + output);
  return output;
}

inline std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Wheels for everything an install needs: the torch stand-in (processor
// only), torchvision, torchaudio, every package the environment check
// imports, the remote's own requirement, and `extra` specs of make_wheels.py.
inline fs::path install_wheels(const fs::path& root, const std::vector<std::string>& extra = {}) {
  fs::path wheels = root / "wheels";
  fs::create_directories(wheels);
  std::vector<std::string> specs = extra;
  auto package = [&](const std::string& pip, const std::string& module) {
    fs::path source = root / "sources" / pip;
    write_file(source / module / "__init__.py", "value = 1\n");
    specs.push_back(pip + "==1.0@" + source.string());
  };
  fs::path torch = root / "sources" / "torch";
  fs::create_directories(torch / "torch");
  fs::copy_file(standins() / "torch" / "__init__.py", torch / "torch" / "__init__.py",
                fs::copy_options::overwrite_existing);
  write_file(torch / "torch" / "answer.txt", "none");
  specs.push_back("torch==2.5.0@" + torch.string());
  package("torchvision", "torchvision");
  package("torchaudio", "torchaudio");
  package("comfy-standin-package", "comfy_standin_package");
  for (const auto& row : velto::python::known_comfy_packages()) {
    std::string pip = row.pip_name;
    if (pip == "torch" || pip == "torchvision" || pip == "torchaudio") continue;
    package(pip, row.import_name);
  }
  python::make_wheels(wheels, specs);
  return wheels;
}

class ComfyJobs : public ::testing::Test {
 protected:
  ComfyJobs() {
    state.python_path->set("/usr/bin/python3");
    // ComfyUI's port is one nothing else uses.
    state.comfyui_port.set(unused_loopback_port());
    // The remote: the ComfyUI stand-in as a bare repository.
    fs::path source = make_comfy_folder(env.root() / "source");
    write_file(source / "requirements.txt", "comfy-standin-package\n");
    write_file(source / ".gitignore",
               "venv/\n.venv/\ncustom_nodes/\nmodels/\ninput/\noutput/\nstandin-record.json\nstandin-free.json\n");
    write_file(env.home() / ".gitconfig", "[user]\n\tname = Test\n\temail = test@example.invalid\n[url \"file://" +
                                              remote().string() + "\"]\n\tinsteadOf = " +
                                              velto::comfy::kComfyCloneUrl + "\n");
    env.set("GIT_CONFIG_NOSYSTEM", "1");
    // pip never leaves the machine and never waits long between its own retries.
    env.set("PIP_INDEX_URL", "http://127.0.0.1:9/simple");
    env.set("PIP_CONFIG_FILE", "/dev/null");
    env.set("PIP_RETRIES", "0");
    env.set("PIP_DISABLE_PIP_VERSION_CHECK", "1");
    sh("cd " + quoted(source) + " && git init -q -b master && git add -A && git commit -qm first");
    sh("git clone -q --bare " + quoted(source) + " " + quoted(remote()));
    params.torch_index.pytorch_index = "http://127.0.0.1:9/whl";
    params.torch_index.probe_limit = std::chrono::milliseconds(500);
    params.torch_python.simple_index = "http://127.0.0.1:9/simple";
    params.disks = [] { return std::vector<velto::comfy::DiskSpace>{}; };
    params.pip_sleep = [] {};
  }

  // A job that outlives a failed assertion must not outlive the state it uses.
  ~ComfyJobs() override {
    state.comfyui_install_cancel->store(true);
    wait_until([] { return !velto::comfy::running_comfy_job(); }, std::chrono::minutes(2));
  }

  fs::path remote() const { return env.root() / "remote.git"; }

  // A new commit on the remote's branch with these files written.
  void push_to_remote(const std::map<std::string, std::string>& files, const std::string& message) {
    fs::path pusher = env.root() / ("pusher-" + std::to_string(pushes_++));
    sh("git clone -q " + quoted(remote()) + " " + quoted(pusher));
    for (const auto& [name, text] : files) write_file(pusher / name, text);
    sh("cd " + quoted(pusher) + " && git add -A && git commit -q --allow-empty -m '" + message +
       "' && git push -q origin HEAD");
  }

  core::InstallStatus record() { return state.comfyui_install->snapshot(); }

  bool logged(const std::string& text) {
    auto logs = record().logs;
    return std::ranges::any_of(logs, [&](const auto& line) { return line.find(text) != std::string::npos; });
  }

  // Waits for the job to end and free the slot (an install under a loaded
  // machine takes a while: a venv, pip and the environment check).
  core::InstallStatus finished() {
    EXPECT_TRUE(wait_until(
        [&] {
          auto status = record().status;
          return (status == "complete" || status == "error" || status == "cancelled") &&
                 !velto::comfy::running_comfy_job();
        },
        std::chrono::minutes(5)));
    return record();
  }

  Env env;
  app::AppState state{app::AppStateInit{}};
  velto::comfy::ComfyJobParams params;

 private:
  int pushes_ = 0;
};

}  // namespace velto::test::comfy
