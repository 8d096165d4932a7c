// Shared pieces of the Python environment tests: fake interpreters written
// as shell scripts, a private PATH, and the stand-in package index.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "comfy/comfy_test_fixture.h"
#include "support/child_process.h"
#include "support/temp_env.h"

namespace velto::test::python {

namespace fs = std::filesystem;
using comfy::read_file;
using comfy::write_file;

// An executable shell script at `path` with `body` after the "#!/bin/sh" line.
inline fs::path fake_program(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  return path;
}

inline constexpr const char* kSystemPython = "/usr/bin/python3";

// A test's own HOME, XDG folders and PATH (a private bin folder first, then
// the system folders), with pip's configuration from the machine shut out.
class PyEnv {
 public:
  PyEnv() {
    bin_ = env_.root() / "bin";
    fs::create_directories(bin_);
    env_.set("PATH", bin_.string() + ":/usr/bin:/bin");
    env_.set("XDG_RUNTIME_DIR", (env_.root() / "run").string());
    fs::create_directories(env_.root() / "run");
    for (const char* name : {"LOCALAPPDATA", "ProgramFiles", "ProgramW6432", "ProgramFiles(x86)", "PYTHONPATH",
                             "PYTHONHOME", "PIP_FIND_LINKS", "COMFYUI_PATH"}) {
      env_.set(name, std::nullopt);
    }
    env_.set("PIP_CONFIG_FILE", "/dev/null");
    env_.set("PIP_DISABLE_PIP_VERSION_CHECK", "1");
  }
  fs::path root() const { return env_.root(); }
  fs::path home() const { return env_.home(); }
  fs::path bin() const { return bin_; }
  void set(const std::string& name, const std::optional<std::string>& value) { env_.set(name, value); }

 private:
  TempEnv env_;
  fs::path bin_;
};

inline fs::path standin_pypi() { return comfy::standins() / "pypi"; }

// Real wheels "name-version-py3-none-any.whl" in `folder`, from specs
// "name==version[:padding bytes]".
inline void make_wheels(const fs::path& folder, const std::vector<std::string>& specs) {
  std::string command = "python3 '" + (standin_pypi() / "make_wheels.py").string() + "' '" + folder.string() + "'";
  for (const auto& spec : specs) command += " '" + spec + "'";
  command += " >/dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("make_wheels.py failed");
}

// The stand-in index serving `wheels`, scripted by `script`.
class PypiStandin {
 public:
  PypiStandin(const fs::path& wheels, const nlohmann::json& script = nlohmann::json::object()) {
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{kSystemPython, (standin_pypi() / "server.py").string(), "--root", wheels.string()},
        std::map<std::string, std::string>{{"PYPI_STANDIN_SCRIPT", script.dump()}});
    auto line = process_->wait_for_line("listening on", std::chrono::seconds(15));
    if (!line) throw std::runtime_error("the stand-in index did not start");
    base_ = "http://" + line->substr(line->find("127.0.0.1"));
    while (!base_.empty() && (base_.back() == '\n' || base_.back() == '\r')) base_.pop_back();
  }
  const std::string& base() const { return base_; }

 private:
  std::unique_ptr<ChildProcess> process_;
  std::string base_;
};

}  // namespace velto::test::python
