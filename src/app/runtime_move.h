// Moving the runtime parts (voice engine, own Python, read-aloud voices) from
// where they are installed to the chosen runtime folder.
//
// Each part is copied beside its target under "<name>.kh-moving", verified
// against its source, its environments are pointed at the new place, the copy
// is renamed into place and checked to start, and only then the old copy goes
// to the trash. A part that fails at any step stays at its source and keeps
// working; the other parts are still moved. Per-part failures are results,
// never errors; only refusals before anything started are errors.
//
// Environments on Linux: besides "pyvenv.cfg", a virtual environment's
// "bin/python*" are absolute links to the interpreter it was made from and its
// "bin/" scripts carry absolute "#!" lines, so both are re-pointed as well.
//
// Everything here blocks on the file system and on child processes: run it on
// the blocking pool. Thread-safe; moves are made exclusive by
// runtime_move_running().
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "core/runtime_root.h"
#include "python/private_python_manifest.h"

namespace velto::app {

class AppState;

struct RuntimeMoveResult {
  core::RuntimeEntryKind kind;
  core::fs::path from;
  core::fs::path to;
  std::string status;  // "moved", "movedOldKept" or "failed"
  std::string detail;  // empty for "moved"
};

// The command's answer: [{"kind","from","to","status","detail"}, …].
nlohmann::ordered_json runtime_move_results_json(const std::vector<RuntimeMoveResult>& results);

struct RuntimeMoveOptions {
  // The interpreter the moved own Python must start and the version it must
  // report (nothing: no own Python is usable on this system).
  std::optional<python::PrivatePythonPin> pinned_python;
  // rename_with_retry's attempts and pause when the copy gets its name.
  int rename_attempts = 12;
  std::chrono::milliseconds rename_delay{500};
};
RuntimeMoveOptions default_runtime_move_options();

// Copies a tree: links as links (same target text), files with contents and
// permissions, folders created new (they must not exist) and given the
// source's permissions after their entries. Anything else (a FIFO, a device)
// fails the copy. The first failure ends it.
core::Status copy_tree(const core::fs::path& from, const core::fs::path& to);

// The first difference between a tree and its copy as a sentence fragment
// ("a file differs in size in the copy: <path>" …), or nothing when they
// match. File contents are not compared, only types, sizes, link targets and
// entry names.
std::optional<std::string> verify_copy(const core::fs::path& source, const core::fs::path& copy);

// Points "pyvenv.cfg" of the environment `env` from `old_path` at
// `new_path`: values naming the old folder (letter case and "/" vs "\"
// ignored) and "command" lines naming it exactly. True when the file was
// rewritten, false when nothing changed or there is no readable file; fails
// only when writing back fails.
core::Result<bool> rewrite_pyvenv_cfg(const core::fs::path& env, const std::string& old_path, const std::string& new_path);

// rewrite_pyvenv_cfg plus the environment's "bin/": links whose target lies
// in the old folder are re-pointed, "#!" lines naming it are rewritten.
// True when anything changed.
core::Result<bool> repoint_environment(const core::fs::path& env, const std::string& old_path, const std::string& new_path);

// The space rule: nothing when `free` (unknown = nothing) covers `size` plus
// a twentieth, else the "needs … GB" sentence.
std::optional<std::string> space_refusal(core::RuntimeEntryKind kind, uint64_t size, std::optional<uint64_t> free);

// Environments made from the own Python, in the order they are re-pointed:
// mlx, mlx-video, the ComfyUI folders' "venv" and ".venv", the trainer's.
std::vector<core::fs::path> python_outer_environments(const core::fs::path& app_data, const std::optional<std::string>& comfyui_in_state,
                                                const std::optional<std::string>& comfyui_in_config,
                                                const core::fs::path& trainer_root);

// Plans and moves every part whose installed place is not its target. The
// caller holds the private-Python setup lock. Empty when no folder is chosen.
std::vector<RuntimeMoveResult> move_runtime_parts(const core::RuntimeRootSettings& settings, const core::RuntimeDefaults& defaults,
                                                  const std::vector<core::fs::path>& python_outer,
                                                  const RuntimeMoveOptions& options);

// The whole command: refusals (voice setup, busy installs, a running move),
// the speech servers stopped, the setup lock taken, the move. Answers the
// results or the refusal.
core::Result<std::vector<RuntimeMoveResult>> move_runtime_folder(AppState& state,
                                                                 const core::RuntimeDefaults& defaults,
                                                                 const RuntimeMoveOptions& options);

}  // namespace velto::app
