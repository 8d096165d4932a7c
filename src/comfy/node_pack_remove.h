// Taking a node pack out of ComfyUI into the trash, and reading the node-pack
// install log from an index on.
//
//   check_pack_movable  renames the pack to "<path>.kh-check.disabled" and
//                       back; a failure of the first rename means something
//                       holds it. When only the way back fails, the pack
//                       stays under the check name (a disabled pack) and the
//                       text names that path
//   remove_node_pack    the removal: refusals of a remote ComfyUI, a bad name
//                       and a missing entry are not logged; the rest is. When
//                       the pack cannot be moved, the render gate may stop
//                       the program's own idle ComfyUI, which is then always
//                       started again. {"trashed": true, "folder",
//                       "restarted"}
//   custom_node_log_reply  {"lines", "next"}: the lines from `since` on
//                       (none without it), "next" the index after the last
// Blocking (file system, the render gate, a ComfyUI start); thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "comfy/members.h"

namespace velto::comfy {

// The rename the movability check uses; the real one by default.
using PackRename = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;
std::error_code rename_entry(const std::filesystem::path& from, const std::filesystem::path& to);

// Nothing when movable, else the reason.
std::optional<std::string> check_pack_movable(const std::filesystem::path& pack, const PackRename& rename = rename_entry);

std::expected<nlohmann::ordered_json, std::string> remove_node_pack(ComfyMembers state, const std::string& folder,
                                                                    bool in_disabled_dir,
                                                                    const PackRename& rename = rename_entry);

nlohmann::ordered_json custom_node_log_reply(std::optional<uint64_t> since);

}  // namespace velto::comfy
