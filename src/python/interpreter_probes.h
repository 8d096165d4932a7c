// The interpreter questions asked before a PyTorch environment is built:
//
//   python_major_minor       "major.minor" as the interpreter prints it, or
//                            nothing when it does not answer with exit code 0
//                            or prints something else
//   python_can_build_venv    "import ssl, venv, ensurepip" exits 0
//   python_ssl_and_pip_work  "import ssl" and then "-m pip --version" exit 0
//   python_list_text         the interpreters as the user reads them
//
// Each probe is one bounded child run (run_with_timeout); the health probes
// start the interpreter as a plain program with the cleaned child
// environment. Blocking; never fails; thread-safe.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "python/run_with_timeout.h"

namespace velto::python {

struct PythonVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  auto operator<=>(const PythonVersion&) const = default;
};

// "{major}.{minor}".
std::string version_text(PythonVersion version);

// An interpreter path with its version, or nothing when the probe failed.
struct InterpreterEntry {
  std::string path;
  std::optional<PythonVersion> version;
  bool operator==(const InterpreterEntry&) const = default;
};

std::optional<PythonVersion> python_major_minor(std::string_view python,
                                                std::chrono::milliseconds limit = kRunTimeout);
bool python_can_build_venv(std::string_view python, std::chrono::milliseconds limit = kRunTimeout);
bool python_ssl_and_pip_work(std::string_view python, std::chrono::milliseconds limit = kRunTimeout);

std::string python_list_text(const std::vector<InterpreterEntry>& entries);

}  // namespace velto::python
