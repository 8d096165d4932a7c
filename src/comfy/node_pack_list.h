// The node packs of the ComfyUI folder, for the node-pack section: every
// entry of custom_nodes and of custom_nodes/.disabled that can name a pack,
// whether it is enabled, and for git checkouts where it came from, the
// branch, the commit and its date. Read from the files; only the commit date
// asks git (once per checkout). Never changes anything; an entry that cannot
// be read becomes nulls or is left out.
//
//   resolve_pack_comfy_folder  the held folder when not blank, else ComfyUI's
//                              search; or "ComfyUI not found. Install ComfyUI
//                              first."
//   list_node_packs            {"available": true, "path", "packs"} or
//                              {"available": false, "reason", "packs": []}
//   node_pack_sort             by lower-cased name, enabled first, else stable
// Blocking (file system, git children); thread-safe.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "comfy/members.h"
#include "process/installer_registry.h"

namespace velto::comfy {

std::expected<std::filesystem::path, std::string> resolve_pack_comfy_folder(const std::optional<std::string>& held);

struct NodePackEntry {
  std::string folder;
  std::string name;
  bool enabled = true;
  bool in_disabled_dir = false;
  std::string kind;  // "git", "folder" or "file"
  std::optional<std::string> origin;
  std::optional<std::string> branch;
  std::optional<std::string> commit;
  std::optional<std::string> committed_at;
  bool has_requirements = false;
};

nlohmann::ordered_json node_pack_json(const NodePackEntry& entry);
void node_pack_sort(std::vector<NodePackEntry>& entries);

nlohmann::ordered_json list_node_packs(const std::optional<std::string>& held, process::InstallerRegistry& installers);
// A ComfyUI on another machine answers available false; else the listing.
nlohmann::ordered_json list_custom_nodes(ComfyMembers state);

}  // namespace velto::comfy
