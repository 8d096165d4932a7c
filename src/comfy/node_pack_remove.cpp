/*
 * Moves one pack into the trash and answers reads of the install log. remove_node_pack checks the
 * request, then tries a rename to learn whether something holds the pack. A free pack goes
 * straight to the trash; a held one goes through remove_held_pack, which may stop ComfyUI, try
 * again and start it once more. Failures travel back as an optional text, where no value means
 * success, and the caller logs that text and returns it.
 */
#include "comfy/node_pack_remove.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "comfy/node_install_log.h"
#include "comfy/node_pack_install.h"
#include "comfy/node_pack_link.h"
#include "comfy/node_pack_list.h"
#include "comfy/update_gate.h"
#include "core/errors.h"
#include "engine/model_targets.h"
#include "platform/trash.h"

namespace velto::comfy {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> move_to_trash(const fs::path& pack, const std::string& name) {
  auto moved = platform::move_to_trash(pack);
  if (moved) return std::nullopt;
  return fmt::format("Could not move {} to the trash: {}. Nothing was deleted.", name, core::error_text(moved.error()));
}

// An empty `failure` means the pack was moved. The gate's refusals fill in only `failure`, so
// `restarted` stays false for them.
struct Removal {
  std::optional<std::string> failure;
  bool restarted = false;
};

Removal remove_held_pack(ComfyMembers state, const fs::path& pack, const std::string& name, const std::string& held,
                         const PackRename& rename) {
  auto gate = stop_comfy_for_update(state);
  switch (gate.kind) {
    case GateKind::kStopped: {
      Removal removal;
      // Checked again after the stop, because a program other than ComfyUI may still hold the
      // pack; only a pack that now moves goes on to the trash.
      removal.failure = check_pack_movable(pack, rename);
      if (!removal.failure) removal.failure = move_to_trash(pack, name);
      // Runs whether or not the move worked, so a failed removal does not leave the user with a
      // stopped ComfyUI.
      restart_comfy_after_pack_change(state, "comfyui did not start again after a node pack removal");
      removal.restarted = !removal.failure;
      return removal;
    }
    case GateKind::kNotOurs:
      return {fmt::format("A ComfyUI this app did not start has files of {} open. Close that ComfyUI, then remove it "
                          "again.",
                          name)};
    case GateKind::kBusy:
      return {fmt::format("ComfyUI is generating something right now and has files of {} open. Wait for the render "
                          "to finish, then remove it again.",
                          name)};
    default:
      // For the remaining gate results the text gives `held`, the reason from the first check, as
      // the gate has no better one to offer.
      return {fmt::format("{} could not be moved: {}. Stop ComfyUI, then remove it again.", name, held)};
  }
}

}  // namespace

std::error_code rename_entry(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  return error;
}

std::optional<std::string> check_pack_movable(const fs::path& pack, const PackRename& rename) {
  fs::path check = pack;
  // Appends to the last path part without a separator: "custom_nodes/Foo" becomes
  // "custom_nodes/Foo.kh-check.disabled". It stays in the same folder, so the rename needs no copy
  // to another volume, and the ending makes a pack stuck under this name list as disabled.
  check += ".kh-check.disabled";
  // On Windows a folder with open files in it normally refuses a rename, which is what this relies
  // on to notice a pack in use.
  if (auto error = rename(pack, check)) return core::os_error_text(error.value());
  if (auto error = rename(check, pack)) {
    return fmt::format("it was moved to {} and could not be moved back: {}", check.string(),
                       core::os_error_text(error.value()));
  }
  return std::nullopt;
}

std::expected<nlohmann::ordered_json, std::string> remove_node_pack(ComfyMembers state, const std::string& folder,
                                                                    bool in_disabled_dir, const PackRename& rename) {
  if (auto remote = files::comfy_models_dir(state)) {
    return std::unexpected(
        fmt::format("Your ComfyUI runs on {}. Velto AI cannot remove node packs on another machine.", remote->first));
  }
  auto comfy = resolve_pack_comfy_folder(state.comfyui_path->snapshot());
  if (!comfy) return std::unexpected(comfy.error());
  const std::string refused = "Refusing to remove: invalid node pack name.";
  if (!is_safe_pack_folder_name(folder)) return std::unexpected(refused);
  fs::path base = *comfy / "custom_nodes";
  if (in_disabled_dir) base /= ".disabled";
  const fs::path pack = base / folder;
  // A second guard behind the name check: the joined path must lie directly in `base`, so a name
  // that led elsewhere would still be refused.
  if (pack.parent_path() != base) return std::unexpected(refused);
  std::error_code error;
  // Looks at the entry itself and not at a link's target, so a link whose target is gone still
  // counts as present.
  if (!fs::exists(fs::symlink_status(pack, error))) {
    return std::unexpected(fmt::format("{} is not in the custom_nodes folder anymore.", folder));
  }

  push_install_log_line(fmt::format("Moving {} to the trash", folder));
  Removal removal;
  if (auto held = check_pack_movable(pack, rename)) {
    removal = remove_held_pack(state, pack, folder, *held, rename);
  } else {
    removal.failure = move_to_trash(pack, folder);
  }
  if (removal.failure) {
    push_install_log_line(*removal.failure);
    return std::unexpected(*removal.failure);
  }
  push_install_log_line(fmt::format("{} is in the trash", folder));
  return nlohmann::ordered_json{{"trashed", true}, {"folder", folder}, {"restarted", removal.restarted}};
}

nlohmann::ordered_json custom_node_log_reply(std::optional<uint64_t> since) {
  auto log = node_install_log_snapshot();
  // Indexes count from the first line ever logged, dropped ones included. With 100 dropped and 50
  // kept, `end` is 150.
  const uint64_t end = log.dropped + log.lines.size();
  // In that example 120 stays 120 and sends the last 30 lines, 30 rises to 100 and sends all 50,
  // and 400 falls to 150 and sends none. Without `since` the largest value also falls to 150, so a
  // new reader gets only "next" to go on from.
  const uint64_t first = std::clamp(since.value_or(std::numeric_limits<uint64_t>::max()), log.dropped, end);
  nlohmann::ordered_json lines = nlohmann::ordered_json::array();
  for (uint64_t index = first; index < end; ++index) lines.push_back(log.lines[index - log.dropped]);
  return {{"lines", std::move(lines)}, {"next", end}};
}

}  // namespace velto::comfy
