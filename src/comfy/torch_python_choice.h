// Which interpreter a ComfyUI environment is built from, so that the PyTorch
// build it needs has wheels for it:
//
//   choose_python_for_torch  reads each package's page of the wheel index,
//       keeps the Python versions every package ships wheels for, and
//       answers Keep (the current interpreter is fine, or the check could not
//       tell), UseOther (a healthy supported interpreter already on the
//       machine, newest first), UsePrivate (the program's own pinned Python)
//       or Refuse (a text that says what to install)
//   explain_no_torch_python  carries a choice out for a new environment,
//       setting up the program's own Python when that is the choice
//   python_choice_text       the same choice as a refusal for an existing
//       environment that is not rebuilt here
//
// Blocking (HTTP requests and interpreter probes, each bounded); never
// throws; thread-safe.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"
#include "python/interpreter_probes.h"
#include "python/python_hosts.h"
#include "python/private_python_setup.h"

namespace velto::comfy {

struct KeepPython {
  bool operator==(const KeepPython&) const = default;
};
struct UseOtherPython {
  std::string path;
  python::PythonVersion current;
  python::PythonVersion other;
  bool operator==(const UseOtherPython&) const = default;
};
struct UsePrivatePython {
  python::PythonVersion current;
  python::PythonVersion private_version;
  bool operator==(const UsePrivatePython&) const = default;
};
struct RefusePython {
  std::string text;
  bool operator==(const RefusePython&) const = default;
};
using PythonChoice = std::variant<KeepPython, UseOtherPython, UsePrivatePython, RefusePython>;

// What the choice reads from outside; tests give a loopback index and their
// own interpreter list.
struct TorchPythonSources {
  std::string simple_index = python::kSimpleIndex;
  std::function<std::vector<std::string>()> find_candidates;            // default: find_python_candidates
  std::function<std::optional<python::PythonVersion>()> private_version;  // default: the embedded manifest
  std::chrono::milliseconds probe_limit = python::kRunTimeout;
};

// The Python versions (major 3) whose wheels the page lists.
std::vector<python::PythonVersion> wheel_versions_in(std::string_view page);

PythonChoice choose_python_for_torch(const std::string& current, const std::optional<std::string>& index,
                                     const std::vector<std::string>& packages, std::string_view hint,
                                     bool new_environment, const TorchPythonSources& sources = {});

// Sets up the private Python for UsePrivate; tests pass their own setup.
using PrivatePythonSetupFn =
    std::function<core::Result<std::filesystem::path>(python::SetupObserver&, const python::SetupReasons&)>;

core::Result<std::string> explain_no_torch_python(const PythonChoice& choice, const std::string& current,
                                                  python::SetupObserver& observer,
                                                  const std::function<void(std::string_view)>& log,
                                                  const TorchPythonSources& sources = {},
                                                  const PrivatePythonSetupFn& setup = {});

core::Result<std::string> python_choice_text(const PythonChoice& choice, const std::string& current);

std::string found_python_text(uint32_t current_major, uint32_t current_minor, std::string_view other_path,
                              uint32_t other_major, uint32_t other_minor);
std::string private_python_text(uint32_t current_major, uint32_t current_minor, uint32_t private_major,
                                uint32_t private_minor);

}  // namespace velto::comfy
