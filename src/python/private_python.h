// The program's own Python ("private Python"): its pinned build, how a folder
// is checked to still start, the folder rename with retries and the one
// process-wide setup lock (a setup and a runtime-folder move never overlap).
//
// The pinned values below are what the embedded list ("python.json") is built
// from; everything else reads that list. The download and unpack are in
// private_python_setup.h. Functions block (they start the interpreter): call
// them from the blocking pool. Thread-safe.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/runtime_root.h"
#include "python/private_python_manifest.h"

namespace velto::python {

// The pinned build the embedded list is made from.
inline constexpr std::string_view kPrivatePythonVersion = "3.12.15";
inline constexpr std::string_view kPrivatePythonTarget = "x86_64-unknown-linux-gnu";
inline constexpr std::string_view kPrivatePythonExe = "bin/python3.12";
// Written last into an installed "python" folder.
inline constexpr std::string_view kPrivatePythonMarker = ".kh-python-complete";

// Held by a private-Python setup for its whole run and by a runtime-folder
// move; try_lock it to refuse instead of waiting.
std::mutex& private_python_setup_lock();

// Renames `from` to `to`, up to `attempts` times with `delay` after each
// failure; answers the last OS error.
core::Status rename_with_retry(const std::filesystem::path& from, const std::filesystem::path& to,
                               int attempts = 12,
                               std::chrono::milliseconds delay = std::chrono::milliseconds(500));

// Runs the interpreter (PYTHONHOME and PYTHONPATH removed) and answers the
// "X.Y.Z" it prints for its own version after importing venv, ensurepip and
// ssl; nothing when it does not start, fails or prints nothing.
std::optional<std::string> private_python_start_test(const std::filesystem::path& interpreter);

// Whether a runtime part works from `folder`: the voice engine when it has no
// "venv" or that environment's Python answers; the own Python ("python"
// folder) when it holds the marker and the pinned interpreter (the embedded
// list's, unless a test passes another) reports the pinned version exactly;
// other parts always.
bool private_python_ready(core::RuntimeEntryKind kind, const std::filesystem::path& folder,
                          const std::optional<PrivatePythonPin>& pin = private_python_pin());

}  // namespace velto::python
