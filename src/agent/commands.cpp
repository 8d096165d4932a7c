#include "agent/commands.h"

namespace velto::agent {

using core::placeholder;

void register_commands(core::CommandTable& table) {
  table.add(placeholder("file_read"));
  table.add(placeholder("file_write"));
  table.add(placeholder("get_chat_workspace_override"));
  table.add(placeholder("list_agent_workspaces"));
  table.add(placeholder("set_chat_workspace_override"));
  table.add(placeholder("validate_workspace_folder"));
  table.add(placeholder("execute_code"));
  table.add(placeholder("execute_code_cancel"));
  table.add(placeholder("oauth_start"));
  table.add(placeholder("oauth_wait"));
  table.add(placeholder("plugin_rea_fetch"));
  table.add(placeholder("plugin_rea_status"));
  table.add(placeholder("repo_map"));
  table.add(placeholder("install_searxng"));
  table.add(placeholder("searxng_status"));
  table.add(placeholder("search_status"));
  table.add(placeholder("web_search"));
  table.add(placeholder("secret_delete"));
  table.add(placeholder("secret_get"));
  table.add(placeholder("secret_park_delete"));
  table.add(placeholder("secret_park_get"));
  table.add(placeholder("secret_park_set"));
  table.add(placeholder("secret_set"));
  table.add(placeholder("web_fetch"));
}

}  // namespace velto::agent
