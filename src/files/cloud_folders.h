// CloudFolders: what the cloud-file, character and gallery commands use of
// the application state and of higher floors (ComfyUI's folders, the
// trainer's folder), which the application connects when it registers the
// commands. Copies travel into the commands; the shared members outlive them.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/cancel_registry.h"
#include "core/guarded.h"
#include "net/external_fetch_guard.h"

namespace velto::files {

struct CloudFolders {
  // The running cloud downloads by the interface's id.
  core::SharedCancelRegistry cancels;
  // The ComfyUI folder the state keeps.
  core::SharedGuarded<std::optional<std::string>> comfyui_path;
  // find_comfyui_path: a deep search; never called under a lock.
  std::function<std::optional<std::string>()> discover_comfyui;
  // The kept ComfyUI folder, else a discovered one (not stored).
  std::function<std::optional<std::filesystem::path>()> resolve_comfyui_path;
  std::function<std::filesystem::path(const std::filesystem::path&)> comfy_loras_dir;
  std::function<std::filesystem::path(const std::filesystem::path&)> comfy_output_dir;
  std::function<std::filesystem::path()> trainer_root_dir;
  // How the storage address and its redirects are vetted; tests inject a
  // lookup. Never loosened.
  backends::ResolveOptions resolve;
};

}  // namespace velto::files
