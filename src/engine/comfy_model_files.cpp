/*
 * Reports where ComfyUI's models live, deletes one model file, and measures files against their
 * expected sizes. All three commands ask whether ComfyUI runs on another machine: deletion is
 * refused there, while the size check works from that machine's root instead. Deletion gathers
 * candidate folders from several sources, insists on exactly one match, and only then trashes or
 * removes it. Failing lookups become refusals or "missing" entries.
 */
#include "engine/comfy_model_files.h"

#include <algorithm>
#include <system_error>

#include "core/console_line.h"
#include "core/errors.h"
#include "core/lossy_utf8.h"
#include "core/text.h"
#include "engine/custom_model_paths.h"
#include "engine/model_targets.h"
#include "files/download_rules.h"
#include "files/model_names.h"
#include "platform/trash.h"

namespace velto::files {
namespace fs = std::filesystem;
namespace {

// Holds two pairs of names for the same kind of model, unet beside diffusion_models and clip
// beside text_encoders, because a file may sit in either directory.
constexpr const char* kStandardTypeFolders[] = {
    "checkpoints", "diffusion_models", "unet",       "vae",            "loras",       "text_encoders",
    "clip",        "clip_vision",      "audio_encoders", "controlnet", "upscale_models", "embeddings",
    "style_models", "latent_upscale_models"};

// The error-code overload makes an unreadable path count as no file instead of throwing. Links are
// followed, so a link to a regular file counts as one.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Keeps first-seen order. Equality is by path text, without asking the disk.
void add_once(std::vector<fs::path>& list, const fs::path& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// JSON output must be valid UTF-8, or nlohmann's dump throws by default, while a path on disk may
// hold any bytes.
std::string text_of(const fs::path& path) { return process::lossy_utf8(path.string()); }

}  // namespace

nlohmann::json comfy_model_target(engine::EngineMembers state) {
  auto remote = comfy_models_dir(state);
  if (!remote) return {{"remote", false}};
  return {{"remote", true}, {"host", remote->first}, {"root", text_of(remote->second)}};
}

core::Result<nlohmann::json> delete_comfy_model(engine::EngineMembers state, const std::string& filename,
                                                const std::vector<std::string>& extra_dirs, bool trash) {
  // Refusals share kInvalidArgument, a failed move to the Trash included; a failed permanent
  // removal is the one case reported as kIo.
  auto refuse = [](std::string text) { return core::fail(core::ErrorKind::kInvalidArgument, std::move(text)); };
  if (auto remote = comfy_models_dir(state)) {
    return refuse(filename + " is on the ComfyUI machine (" + remote->first +
                  "), and Velto AI cannot delete files there. Remove it from the models folder of ComfyUI on "
                  "that machine.");
  }
  const auto comfy_path = state.comfyui_path->snapshot();
  if (!comfy_path) return refuse("ComfyUI path not set. Please set it in settings or install ComfyUI first.");
  auto [folder_part, raw_name] = split_last_component(filename);
  // The folder part is joined below every candidate folder further down, so it has to pass this
  // check before any path is built from it.
  if (!folder_part.empty()) {
    if (auto refused = check_subfolder_is_safe(folder_part)) return refuse(*refused);
  }
  const std::string name = safe_file_name(raw_name);

  // The three sources overlap. Without add_once, a folder named by two of them would be probed
  // twice.
  std::vector<fs::path> folders;
  for (const char* type : kStandardTypeFolders) add_once(folders, fs::path(*comfy_path) / "models" / type);
  if (auto map = comfy_folder_map(state)) {
    for (const auto& [type, list] : *map) {
      for (const auto& folder : list) add_once(folders, fs::path(folder));
    }
  }
  for (const auto& folder : comfy::dedupe_folders(comfy::comfy_model_folders(comfy_path).entries)) {
    add_once(folders, fs::path(folder));
  }
  std::vector<fs::path> found;
  for (const auto& folder : folders) {
    // With folder_part "sdxl" and name "a.safetensors", the folder /c/models/loras is probed at
    // /c/models/loras/sdxl/a.safetensors.
    fs::path candidate = folder_part.empty() ? folder / name : folder / folder_part / name;
    if (is_file(candidate)) add_once(found, candidate);
  }
  if (found.empty()) {
    // Reached only when ComfyUI's own folders hold no match. This search deletes nothing; it only
    // picks a refusal that tells the user where the file is.
    for (const auto& extra : extra_dirs) {
      if (core::trim(extra).empty()) continue;
      for (const auto& [kind, type_folder] : engine::custom_model_subfolders(fs::path(extra))) {
        if (is_file(type_folder / name)) {
          return refuse(filename + " sits in your own model folder (" + text_of(type_folder) +
                        "). Velto AI does not delete from a folder you keep yourself. Remove the file there and "
                        "it disappears from this list.");
        }
      }
    }
    return refuse(filename + " was not found in the ComfyUI models folders");
  }
  if (found.size() > 1) {
    return refuse(filename +
                  " exists in more than one models folder — remove it from the ComfyUI folder itself so the right "
                  "copy goes");
  }
  const fs::path& path = found.front();
  std::error_code ec;
  // Read before the file goes, because the result reports it afterwards. On error file_size
  // returns the largest possible value, hence the reset to 0; a failed read does not stop the
  // deletion.
  uint64_t size = fs::file_size(path, ec);
  if (ec) size = 0;
  if (trash) {
    if (auto moved = platform::move_to_trash(path); !moved) {
      return refuse("Could not move " + name + " to the Trash: " + core::error_text(moved.error()));
    }
    core::say("[Models] Moved " + text_of(path) + " to the Trash (" + std::to_string(size) + " bytes)");
    return nlohmann::json{{"status", "trashed"}, {"bytes", size}};
  }
  // remove returns false without an error when the file has already vanished, and that counts as a
  // failure too.
  if (!fs::remove(path, ec) || ec) {
    return core::fail(core::ErrorKind::kIo, "Delete failed: " + core::error_text(core::os_error(ec)));
  }
  // The partial goes only once the model itself is gone. The result is ignored, since having no
  // partial is normal.
  fs::remove(partial_path_for(path), ec);
  core::say("[Models] Deleted " + text_of(path) + " (" + std::to_string(size) + " bytes)");
  return nlohmann::json{{"status", "deleted"}, {"bytes", size}};
}

// The folder sources are gathered once, before the loop, so all requests are judged against the
// same folders. Each request adds exactly one entry, in request order, whether or not its file is
// found.
nlohmann::json check_model_sizes(engine::EngineMembers state, const std::vector<CheckFileRequest>& files) {
  const auto comfy_path = known_or_discovered_comfyui(state);
  const auto folder_map = comfy_folder_map(state);
  const auto remote = comfy_models_dir(state);
  const auto entries = comfy::comfy_model_folders(comfy_path).entries;
  nlohmann::json out = nlohmann::json::array();
  for (const auto& request : files) {
    const std::string& filename = request.filename;
    const std::string& subfolder = request.subfolder;
    const uint64_t expected = request.expected_bytes;
    nlohmann::json missing = {{"filename", filename}, {"exists", false}, {"actualBytes", 0}, {"complete", false}};
    auto folder = remote ? join_subfolder_dir(remote->second, subfolder)
                         : comfy_subfolder_dir(entries, folder_map, comfy_path, subfolder);
    if (!folder) {
      out.push_back(missing);
      continue;
    }
    auto path = model_file_path(*folder, filename);
    if (!path) {
      out.push_back(missing);
      continue;
    }
    std::error_code ec;
    // When the download location lacks the file, the type's other folders are tried, but only for
    // a local ComfyUI; a remote one is judged by its single root.
    if (!fs::exists(*path, ec) && !remote) {
      if (auto other = find_model_file(entries, folder_map, comfy_path, subfolder, filename)) path = other;
    }
    if (!fs::exists(*path, ec)) {
      out.push_back(missing);
      continue;
    }
    uint64_t size = fs::file_size(*path, ec);
    if (ec) size = 0;
    // Half the expected size is enough: for 1000 expected bytes, 500 is complete and 499 is not.
    // The cast rounds down, so 7 gives a threshold of 3. An expected size of 0 skips the
    // comparison, and an existing file is then complete.
    const auto threshold = static_cast<uint64_t>(static_cast<double>(expected) * 0.5);
    out.push_back({{"filename", filename}, {"exists", true}, {"actualBytes", size},
                   {"complete", expected == 0 || size >= threshold}});
  }
  return out;
}

}  // namespace velto::files
