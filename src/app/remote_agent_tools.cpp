#include "app/remote_agent_tools.h"

#include "agent/code_execution.h"
#include "agent/web_fetch.h"
#include "agent/web_search.h"
#include "agent/workspace.h"
#include "app/app_state.h"
#include "app/system_info.h"

namespace velto::app {

void install_remote_agent_tools(AppState& state, const agent::SearchEndpoints& endpoints) {
  auto services = std::make_shared<remote::AgentToolServices>();
  services->overrides = state.workspace_overrides;
  services->workspace_dir = [](const remote::WorkspaceOverrideTable& table, const std::optional<std::string>& chat) {
    return agent::chat_workspace_dir(table, chat).string();
  };
  services->file_read = [](const remote::WorkspaceOverrideTable& table, std::string_view path,
                           const std::optional<std::string>& chat) { return agent::file_read(table, path, chat); };
  services->file_write = [](const remote::WorkspaceOverrideTable& table, std::string_view path,
                            std::string_view content, const std::optional<std::string>& chat) {
    return agent::file_write(table, path, content, chat);
  };
  services->execute_code = [python = state.python_path](const remote::WorkspaceOverrideTable& table,
                                                        const std::string& code, std::optional<uint64_t> timeout,
                                                        const std::optional<std::string>& chat) {
    agent::CodeRunArgs args;
    args.code = code;
    args.timeout = timeout;
    args.chat_id = chat;
    return agent::execute_code_blocking(table, python, args);
  };
  services->web_search = [&up = state.searxng_up, endpoints](const std::string& query,
                                                             std::optional<uint64_t> count) {
    agent::WebSearchArgs args;
    args.query = query;
    args.count = count;
    return core::Result<nlohmann::json>(nlohmann::json(agent::web_search(args, up, endpoints)));
  };
  services->web_fetch = [](const std::string& url) -> core::Result<nlohmann::json> {
    auto page = agent::web_fetch(url, std::nullopt);
    if (!page) return std::unexpected(std::move(page).error());
    return nlohmann::json(*page);
  };
  services->screenshot = [] { return capture_screenshot_reply(); };
  services->process_list = [] { return process_list_reply(); };
  services->system_info = [] { return system_info_reply(); };
  services->current_time = [] { return current_time_reply(); };
  std::lock_guard hold(state.remote_services.mutex);
  state.remote_services.agent_tools = std::move(services);
}

}  // namespace velto::app
