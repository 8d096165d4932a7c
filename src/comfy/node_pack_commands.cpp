#include "comfy/node_pack_commands.h"

#include <fmt/format.h>

#include "comfy/node_pack_install.h"
#include "comfy/node_pack_list.h"
#include "comfy/node_pack_remove.h"
#include "core/command_handler.h"
#include "core/task_guard.h"
#include "engine/model_targets.h"

namespace velto::comfy {

namespace {

PackAnswer install_custom_node(std::string repo_url, std::string node_name, std::optional<std::string> commit,
                               std::optional<bool> fresh_only, ComfyMembers state) {
  if (auto remote = files::comfy_models_dir(state)) {
    return std::unexpected(fmt::format(
        "Your ComfyUI runs on {} and Velto AI cannot install node packs on another machine. Install {} there "
        "(ComfyUI-Manager, or git clone {} into its custom_nodes folder), then restart that ComfyUI.",
        remote->first, node_name, repo_url));
  }
  PackInstallRequest request{std::move(repo_url), std::move(node_name), std::move(commit), fresh_only.value_or(false)};
  return core::guarded_task("Custom node install task failed to run: ",
                            [&] { return install_node_pack(state, request); });
}

}  // namespace

void register_node_pack_commands(core::CommandTable& table, ComfyMembers members) {
  table.add("install_custom_node",
            core::sync_command(&install_custom_node, core::named<std::string>("repoUrl"),
                               core::named<std::string>("nodeName"), core::optional_named<std::string>("commit"),
                               core::optional_named<bool>("freshOnly"), core::bound(members)));
  table.add("list_custom_nodes", core::sync_command(
                                     [](ComfyMembers state) {
                                       return core::guarded_task("Listing the node packs failed to run: ",
                                                                 [&] { return list_custom_nodes(state); });
                                     },
                                     core::bound(members)));
  table.add("remove_custom_node", core::sync_command(
                                      [](std::string folder, std::optional<bool> in_disabled_dir, ComfyMembers state) {
                                        return core::guarded_task("Removing the node pack failed to run: ", [&] {
                                          return remove_node_pack(state, folder, in_disabled_dir.value_or(false));
                                        });
                                      },
                                      core::named<std::string>("folder"),
                                      core::optional_named<bool>("inDisabledDir"), core::bound(members)));
  table.add("custom_node_log",
            core::sync_command([](std::optional<uint64_t> since) { return custom_node_log_reply(since); },
                               core::optional_named<uint64_t>("since")));
}

}  // namespace velto::comfy
