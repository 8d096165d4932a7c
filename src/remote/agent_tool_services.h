// AgentToolServices: the desktop services the phone's agent tools reach that
// live beside this subsystem (agent workspaces and their file tools, code
// runs, web search and fetch, system facts). The application fills them in
// when it registers its commands; without them the route answers that the
// desktop side is unavailable. Every function blocks; callers run them on a
// helper thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/guarded.h"
#include "core/result.h"

namespace velto::remote {

// Chat id → the folder picked for it on the desktop.
using WorkspaceOverrideTable = core::SharedGuarded<std::unordered_map<std::string, std::string>>;

struct AgentToolServices {
  // The desktop's override table ("__remote__" is the remote tools' key).
  WorkspaceOverrideTable overrides;
  // The chat's working folder: its override in `table`, else its folder in
  // the agent workspace.
  std::function<std::string(const WorkspaceOverrideTable& table, const std::optional<std::string>& chat_id)>
      workspace_dir;
  std::function<core::Result<nlohmann::json>(const WorkspaceOverrideTable&, std::string_view path,
                                             const std::optional<std::string>& chat_id)>
      file_read;
  std::function<core::Result<nlohmann::json>(const WorkspaceOverrideTable&, std::string_view path,
                                             std::string_view content, const std::optional<std::string>& chat_id)>
      file_write;
  std::function<core::Result<nlohmann::ordered_json>(const WorkspaceOverrideTable&, const std::string& code,
                                                     std::optional<uint64_t> timeout_ms,
                                                     const std::optional<std::string>& chat_id)>
      execute_code;
  std::function<core::Result<nlohmann::json>(const std::string& query, std::optional<uint64_t> count)> web_search;
  std::function<core::Result<nlohmann::json>(const std::string& url)> web_fetch;
  std::function<core::Result<nlohmann::json>()> screenshot;
  std::function<nlohmann::json()> process_list;
  std::function<nlohmann::json()> system_info;
  std::function<nlohmann::json()> current_time;
};

}  // namespace velto::remote
