// FilesMembers: what the model downloads use of the application state, and
// the seams through which they reach the folder rules of higher floors (the
// engine's and ComfyUI's model folders, ComfyUI's discovery, LM Studio's
// program), which the application connects when it registers the commands.
// Copies travel into download tasks; the shared members outlive them.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/guarded.h"
#include "core/result.h"
#include "files/check_file_request.h"
#include "files/cloud_folders.h"
#include "files/download_entry.h"
#include "files/download_limiter.h"
#include "net/external_fetch_guard.h"

namespace velto::files {

using DownloadTable = std::unordered_map<std::string, DownloadEntry>;
using DownloadControls = std::unordered_map<std::string, DownloadControl>;

struct DownloadFolders {
  // find_comfyui_path: a deep search; never called under a lock.
  std::function<std::optional<std::string>()> discover_comfyui;
  // download_target_dir for a ComfyUI path and a subfolder (creates it).
  std::function<core::Result<std::filesystem::path>(const std::optional<std::string>&, std::string_view)> target_dir;
  // download_root_folders with the caller's extra folders.
  std::function<std::vector<std::filesystem::path>(const std::vector<std::string>&)> root_folders;
  // The built-in engine's models folder (created on demand).
  std::function<core::Result<std::string>()> engine_models_dir;
  // Whether LM Studio's command-line program is found.
  std::function<bool()> lms_installed;
  // The commands whose rules live with the model folders.
  std::function<nlohmann::json()> comfy_model_target;
  std::function<core::Result<nlohmann::json>(const std::string& filename, const std::vector<std::string>& extra_dirs,
                                             bool trash)>
      delete_comfy_model;
  std::function<nlohmann::json(const std::vector<CheckFileRequest>& files)> check_model_sizes;
};

struct FilesMembers {
  core::SharedGuarded<DownloadTable> downloads;
  core::SharedGuarded<DownloadControls> download_controls;
  core::SharedGuarded<std::optional<std::string>> comfyui_path;
  // The stored Hugging Face token; sent only to Hugging Face hosts.
  core::SharedGuarded<std::optional<std::string>> hf_token;
  // How every address of a download is vetted (the system resolver in the
  // program; tests inject a lookup). Never loosened.
  backends::ResolveOptions resolve;
  DownloadLimiter* limiter = &download_limiter();
  // Free bytes of a path's disk; tests inject their own.
  std::function<std::optional<uint64_t>(const std::filesystem::path&)> free_space;
  DownloadFolders folders;
  // The cloud files, character photos and gallery files.
  CloudFolders cloud;
};

}  // namespace velto::files
