// The runtime folder: where the three large runtime parts (voice engine, own
// Python, read-aloud voices) live, and the user's choice of that folder.
//
// Every lookup searches the chosen folder, then the earlier choices (most
// recent first, at most 8), then the default, so a part installed under an
// earlier choice keeps being found until a move brings it over. The choice
// lives only in "config.json" ("runtime_root", "runtime_root_history") and is
// read afresh on every call. Functions here block on the file system (status
// sizes whole trees): call them from the blocking pool. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace velto::core {

namespace fs = std::filesystem;

enum class RuntimeEntryKind { kVoice, kPython, kPiperVoices };
inline constexpr RuntimeEntryKind kRuntimeKinds[] = {
    RuntimeEntryKind::kVoice, RuntimeEntryKind::kPython, RuntimeEntryKind::kPiperVoices};

const char* runtime_kind_name(RuntimeEntryKind kind);    // "voice", "python", "piperVoices"
const char* runtime_kind_folder(RuntimeEntryKind kind);  // "voice", "python", "piper_voices"
const char* runtime_kind_label(RuntimeEntryKind kind);   // "voice engine", "own Python", …

struct RuntimeRootSettings {
  std::optional<fs::path> chosen;
  std::vector<fs::path> history;
};

RuntimeRootSettings load_runtime_root();
RuntimeRootSettings runtime_root_from_config(const nlohmann::json& config);

struct RuntimeDefaults {
  fs::path base;                        // app_data_dir
  std::optional<fs::path> piper_parent; // the window shell's application data folder
};

RuntimeDefaults runtime_defaults();

std::optional<fs::path> runtime_entry_path(RuntimeEntryKind kind, const RuntimeDefaults& defaults);
std::vector<fs::path> runtime_entry_candidates(RuntimeEntryKind kind,
                                               const RuntimeRootSettings& settings,
                                               const RuntimeDefaults& defaults);
bool runtime_entry_installed(RuntimeEntryKind kind, const fs::path& folder);
std::optional<fs::path> find_installed_entry(RuntimeEntryKind kind,
                                             const RuntimeRootSettings& settings,
                                             const RuntimeDefaults& defaults);

// The folder a kind lives in now: installed entry, else the first candidate.
std::optional<fs::path> runtime_subfolder(RuntimeEntryKind kind,
                                          const std::optional<fs::path>& piper_parent);

// Recursive size in bytes; links count 0, unreadable parts are skipped.
uint64_t entry_size(const fs::path& path);

// Set while a runtime-folder move runs.
std::atomic<bool>& runtime_move_running();

// RuntimeFolderStatus: {"chosen", "defaultFolder", "entries", "moving"}.
nlohmann::ordered_json runtime_folder_status(const RuntimeRootSettings& settings,
                                             const RuntimeDefaults& defaults);
nlohmann::ordered_json runtime_folder_status();

// Checks and saves a new choice (blank = default) and answers the status for
// it, or the user text of the first failing step (settings then untouched).
Result<nlohmann::ordered_json> set_runtime_folder(const std::string& path, const RuntimeDefaults& defaults);

// Component-wise "inside or equal" (letter case significant).
bool path_is_within(const fs::path& inner, const fs::path& outer);

}  // namespace velto::core
