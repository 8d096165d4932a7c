// Installing a node pack from a checked repository link: a fresh clone into
// custom_nodes/<name>, an update of the checkout already there (back to its
// default branch and pulled), or a move to a pinned commit; then the pack's
// requirements against the PyTorch build ComfyUI already has.
//
//   install_node_pack           the whole install; every failure is also the
//                               newest line of the node-pack install log
//   install_node_requirements_guarded
//                               the requirements, and after a permission
//                               failure the program's own idle ComfyUI is
//                               stopped, the install tried once more and
//                               ComfyUI started again
//   restart_comfy_after_pack_change
//                               starts ComfyUI again; a failure is only logged
//   move_aside_broken_pack      a folder that is not a checkout renamed to
//                               "<name>.broken[<n>].disabled" beside it
// The install does not restart ComfyUI otherwise: the answer tells the user
// to. Blocking (git and pip children, without time limit); installs may run
// at once with each other and with the ComfyUI jobs.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "comfy/members.h"
#include "core/result.h"

namespace velto::comfy {

using PackAnswer = std::expected<nlohmann::ordered_json, std::string>;

struct PackInstallRequest {
  std::string repo_url;
  std::string node_name;
  std::optional<std::string> commit;
  bool fresh_only = false;
};

// The held ComfyUI folder and the application's Python are read from the
// state when the install starts. Answers {"status": "installed"|"updated",
// "path"}.
PackAnswer install_node_pack(ComfyMembers state, const PackInstallRequest& request);

core::Status install_node_requirements_guarded(ComfyMembers state, const std::filesystem::path& comfy_folder,
                                               const std::filesystem::path& pack, std::string_view name,
                                               const std::string& fallback,
                                               const std::optional<std::filesystem::path>& constraints);

void restart_comfy_after_pack_change(ComfyMembers state, std::string_view event);

std::expected<std::filesystem::path, std::string> move_aside_broken_pack(const std::filesystem::path& pack);

}  // namespace velto::comfy
