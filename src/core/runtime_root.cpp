/*
 * Works out where each runtime part lives, and checks and saves the user's choice of folder.
 * Settings and defaults become an ordered list of candidate folders; the first one holding an
 * install wins, and the front of the list is the target for a part that is not installed. The
 * status report and runtime_subfolder both build on that list. set_runtime_folder only records a
 * choice and moves no installed parts, so it keeps the previous choice in the history, where
 * lookups still find them.
 */
#include "core/runtime_root.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "core/errors.h"
#include "core/lossy_utf8.h"
#include "core/paths.h"
#include "core/settings_file.h"
#include "core/setting_text.h"
#include "core/text.h"

namespace velto::core {
namespace {

// The error_code overload makes a missing or unreachable path answer false instead of throwing.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Only direct entries count, and only by name: "a.ONNX" is enough, while a model one folder deeper
// is not seen. A folder that cannot be opened counts as having none.
bool has_onnx_entry(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    if (to_lower_ascii(it->path().extension().string()) == ".onnx") return true;
  }
  return false;
}

// A Linux path may hold bytes that are not UTF-8, which nlohmann's dump() rejects by default, so
// paths pass through here on their way into JSON.
std::string lossy_path(const fs::path& path) { return process::lossy_utf8(path.string()); }

const char* kFullPathExample = "/mnt/data/Velto AI Runtime";

}  // namespace

const char* runtime_kind_name(RuntimeEntryKind kind) {
  switch (kind) {
    case RuntimeEntryKind::kVoice: return "voice";
    case RuntimeEntryKind::kPython: return "python";
    case RuntimeEntryKind::kPiperVoices: return "piperVoices";
  }
  return "";
}

// These are names on disk: changing one would hide existing installs from every lookup. The names
// in runtime_kind_name go into the status answer instead and may differ, as for the read-aloud
// voices.
const char* runtime_kind_folder(RuntimeEntryKind kind) {
  switch (kind) {
    case RuntimeEntryKind::kVoice: return "voice";
    case RuntimeEntryKind::kPython: return "python";
    case RuntimeEntryKind::kPiperVoices: return "piper_voices";
  }
  return "";
}

const char* runtime_kind_label(RuntimeEntryKind kind) {
  switch (kind) {
    case RuntimeEntryKind::kVoice: return "voice engine";
    case RuntimeEntryKind::kPython: return "own Python";
    case RuntimeEntryKind::kPiperVoices: return "read-aloud voices";
  }
  return "";
}

// Members of the wrong type are treated like missing ones, and unusable history elements are
// skipped one by one, so the remaining entries still count.
RuntimeRootSettings runtime_root_from_config(const nlohmann::json& config) {
  RuntimeRootSettings settings;
  if (auto it = config.find("runtime_root"); it != config.end() && it->is_string()) {
    const std::string chosen(trim(it->get<std::string>()));
    if (!chosen.empty()) settings.chosen = fs::path(chosen);
  }
  if (auto it = config.find("runtime_root_history"); it != config.end() && it->is_array()) {
    for (const auto& element : *it) {
      if (!element.is_string()) continue;
      const std::string entry(trim(element.get<std::string>()));
      if (!entry.empty()) settings.history.emplace_back(entry);
    }
  }
  return settings;
}

RuntimeRootSettings load_runtime_root() { return runtime_root_from_config(load_config_object().object); }

RuntimeDefaults runtime_defaults() { return {app_data_dir(), shell_app_data_dir()}; }

// Answers nullopt only for the read-aloud voices, when their parent folder is not known.
std::optional<fs::path> runtime_entry_path(RuntimeEntryKind kind, const RuntimeDefaults& defaults) {
  if (kind == RuntimeEntryKind::kPiperVoices) {
    if (!defaults.piper_parent) return std::nullopt;
    return *defaults.piper_parent / runtime_kind_folder(kind);
  }
  return defaults.base / runtime_kind_folder(kind);
}

// Callers rely on the order, since the front is the target folder. add keeps the first of equal
// paths: with no choice and a history of /a, the voice list is base/voice, /a/voice, and the
// closing add of the default changes nothing. The list is empty only when choice, history and
// default are all absent.
std::vector<fs::path> runtime_entry_candidates(RuntimeEntryKind kind,
                                               const RuntimeRootSettings& settings,
                                               const RuntimeDefaults& defaults) {
  std::vector<fs::path> out;
  auto add = [&out](const fs::path& path) {
    if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
  };
  const auto fallback = runtime_entry_path(kind, defaults);
  if (settings.chosen) {
    add(*settings.chosen / runtime_kind_folder(kind));
  } else if (fallback) {
    add(*fallback);
  }
  for (const auto& root : settings.history) add(root / runtime_kind_folder(kind));
  if (fallback) add(*fallback);
  return out;
}

// Any one of four traces marks the voice engine as installed, so a partial install is found too.
// Own Python counts only with its marker file, whatever else the folder holds.
bool runtime_entry_installed(RuntimeEntryKind kind, const fs::path& folder) {
  switch (kind) {
    case RuntimeEntryKind::kVoice:
      return is_file(folder / "install.json") || is_file(folder / "venv" / "pyvenv.cfg") ||
             is_dir(folder / "python") || is_dir(folder / "models");
    case RuntimeEntryKind::kPython:
      return is_file(folder / ".kh-python-complete");
    case RuntimeEntryKind::kPiperVoices:
      return has_onnx_entry(folder);
  }
  return false;
}

std::optional<fs::path> find_installed_entry(RuntimeEntryKind kind,
                                             const RuntimeRootSettings& settings,
                                             const RuntimeDefaults& defaults) {
  for (const auto& candidate : runtime_entry_candidates(kind, settings, defaults)) {
    if (runtime_entry_installed(kind, candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> runtime_subfolder(RuntimeEntryKind kind,
                                          const std::optional<fs::path>& piper_parent) {
  const RuntimeRootSettings settings = load_runtime_root();
  const RuntimeDefaults defaults{app_data_dir(), piper_parent};
  // An install under an earlier choice wins over a chosen folder that is still empty; the first
  // candidate is used only when no candidate holds an install.
  if (auto installed = find_installed_entry(kind, settings, defaults)) return installed;
  auto candidates = runtime_entry_candidates(kind, settings, defaults);
  if (candidates.empty()) return std::nullopt;
  return candidates.front();
}

uint64_t entry_size(const fs::path& path) {
  std::error_code ec;
  // Looks at the link itself rather than its target, so a link to a parent folder cannot send the
  // recursion in circles. A folder with a 10-byte file, a 20-byte file in a subfolder and a link
  // to a large file gives 30.
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec) return 0;
  if (fs::is_symlink(status)) return 0;
  if (fs::is_regular_file(status)) {
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
  }
  if (!fs::is_directory(status)) return 0;
  uint64_t total = 0;
  fs::directory_iterator it(path, ec);
  if (ec) return 0;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    // What was added before the error is kept, so the total may be too low.
    if (ec) break;
    total += entry_size(it->path());
  }
  return total;
}

// One flag for the whole process, handed out by reference so that whoever sets it and the status
// report share it.
std::atomic<bool>& runtime_move_running() {
  static std::atomic<bool> running{false};
  return running;
}

nlohmann::ordered_json runtime_folder_status(const RuntimeRootSettings& settings,
                                             const RuntimeDefaults& defaults) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (RuntimeEntryKind kind : kRuntimeKinds) {
    const auto candidates = runtime_entry_candidates(kind, settings, defaults);
    if (candidates.empty()) continue;
    const auto installed = find_installed_entry(kind, settings, defaults);
    const fs::path path = installed.value_or(candidates.front());
    nlohmann::ordered_json entry;
    entry["kind"] = runtime_kind_name(kind);
    entry["path"] = lossy_path(path);
    entry["installed"] = installed.has_value();
    // Compares the reported path with the target. It is also true for a part that is not
    // installed, because path is then the front candidate itself; it is false when the install was
    // found further down the list.
    entry["atTarget"] = path == candidates.front();
    entry["bytes"] = installed ? entry_size(path) : 0;
    entries.push_back(std::move(entry));
  }
  nlohmann::ordered_json out;
  out["chosen"] = settings.chosen ? nlohmann::ordered_json(lossy_path(*settings.chosen))
                                  : nlohmann::ordered_json(nullptr);
  out["defaultFolder"] = lossy_path(defaults.base);
  out["entries"] = std::move(entries);
  out["moving"] = runtime_move_running().load();
  return out;
}

nlohmann::ordered_json runtime_folder_status() {
  return runtime_folder_status(load_runtime_root(), runtime_defaults());
}

bool path_is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    // Whole components are compared, so /data/voice2 is not inside /data/voice, and neither is
    // /data, which ends too early.
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// The settings change only after the folder has been created and a test write has worked. A folder
// created here stays even when a later step fails.
Result<nlohmann::ordered_json> set_runtime_folder(const std::string& raw, const RuntimeDefaults& defaults) {
  if (auto refusal = setting_text_too_long("The runtime folder", raw)) {
    return fail(ErrorKind::kInvalidArgument, *refusal);
  }
  const std::string text(trim(raw));
  std::optional<fs::path> chosen;
  if (!text.empty()) {
    if (text.starts_with("~")) {
      return fail(ErrorKind::kInvalidArgument,
                  "\"" + text +
                      " starts with ~, and this field uses the path exactly as typed. Use a "
                      "full path, for example " +
                      kFullPathExample + ".");
    }
    if (!text.starts_with("/")) {
      return fail(ErrorKind::kInvalidArgument,
                  "\"" + text + " is not a full path. Use one that starts at the drive, for example " +
                      kFullPathExample + ".");
    }
    const fs::path path(text);
    for (RuntimeEntryKind kind : kRuntimeKinds) {
      const auto fallback = runtime_entry_path(kind, defaults);
      // Refuses a choice inside a part's own default folder. With a base of /d, /d/voice and
      // /d/voice/x are refused, while /d itself passes.
      if (fallback && path_is_within(path, *fallback)) {
        return fail(ErrorKind::kInvalidArgument, text + " is inside the folder Velto AI keeps its " +
                                                     runtime_kind_label(kind) +
                                                     " in. Choose a folder outside of it.");
      }
    }
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) {
      return fail(ErrorKind::kIo,
                  "Velto AI cannot create " + text + ": " + os_error_text(os_error(ec)) +
                      ". Check that the drive is connected and that your account may write there.",
                  ec.value());
    }
    // The process id keeps two running processes from using the same probe name; a leftover of
    // that name is removed first.
    const fs::path probe = path / (".kh-write-probe-" + std::to_string(::getpid()));
    fs::remove_all(probe, ec);  // does not follow a link at that name
    auto cannot_write = [&text](const std::error_code& code) {
      return "Velto AI cannot write to " + text + ": " + os_error_text(os_error(code)) +
             ". Choose a folder your account may write to.";
    };
    if (!fs::create_directory(probe, ec) || ec) {
      // create_directory answers false without an error when the folder already exists, so a code
      // is set here for the message and the result.
      if (!ec) ec = std::make_error_code(std::errc::file_exists);
      return fail(ErrorKind::kIo, cannot_write(ec), ec.value());
    }
    {
      std::ofstream file(probe / "file", std::ios::binary);
      file << "probe";
      // Without the flush the few bytes could stay in the stream's buffer, and a failed write
      // would go unnoticed by the check below.
      file.flush();
      if (!file) {
        fs::remove_all(probe, ec);
        return fail(ErrorKind::kIo, cannot_write(std::make_error_code(std::errc::permission_denied)), EACCES);
      }
    }
    fs::remove_all(probe, ec);
    chosen = path;
  }

  const RuntimeRootSettings old = load_runtime_root();
  std::vector<fs::path> history;
  // The previous choice goes in front, as the most recent. With A chosen and a history of B, C,
  // choosing B gives A, B, C and then, with the new choice taken out, A, C; going back to the
  // default keeps all three.
  if (old.chosen) history.push_back(*old.chosen);
  history.insert(history.end(), old.history.begin(), old.history.end());
  std::vector<fs::path> kept;
  for (const auto& entry : history) {
    if (chosen && entry == *chosen) continue;
    if (std::find(kept.begin(), kept.end(), entry) != kept.end()) continue;
    kept.push_back(entry);
  }
  // Entries past the eighth are the oldest; parts installed only there are no longer found.
  if (kept.size() > 8) kept.resize(8);

  nlohmann::json history_json = nlohmann::json::array();
  for (const auto& entry : kept) history_json.push_back(lossy_path(entry));
  // No choice is stored as empty text, which runtime_root_from_config reads back as none.
  const std::string root_text = chosen ? lossy_path(*chosen) : std::string();
  auto saved = update_config([&](nlohmann::json& object) {
    object["runtime_root"] = root_text;
    object["runtime_root_history"] = history_json;
  });
  if (!saved) {
    return fail(ErrorKind::kIo,
                "Velto AI could not save the folder in " + config_json_path().string() + ": " +
                    os_error_text(saved.error()) + ".",
                saved.error().os_code);
  }
  // Uses the values just saved instead of reading the file again.
  return runtime_folder_status(RuntimeRootSettings{chosen, kept}, defaults);
}

}  // namespace velto::core
