#include "agent/commands.h"

#include <optional>
#include <string>

#include "agent/local_search_engine.h"
#include "agent/web_fetch.h"
#include "agent/web_search.h"
#include "core/command_handler.h"

namespace velto::agent {

using core::bound;
using core::named;
using core::optional_named;
using core::placeholder;
using core::sync_command;

void register_commands(core::CommandTable& table, AgentMembers members, const SearchEndpoints& endpoints) {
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
  table.add("install_searxng",
            sync_command([](AgentMembers state) { return install_searxng(state.searxng_install); }, bound(members)));
  table.add("searxng_status",
            sync_command([](AgentMembers state) { return searxng_status(state.searxng_install); }, bound(members)));
  table.add("search_status",
            sync_command([](AgentMembers state) { return search_status(state.searxng_up); }, bound(members)));
  table.add("web_search",
            sync_command(
                [](std::string query, std::optional<uint64_t> count, std::optional<std::string> provider,
                   std::optional<std::string> brave_key, std::optional<std::string> tavily_key,
                   std::optional<std::string> user_agent, AgentMembers state, SearchEndpoints services) {
                  WebSearchArgs args{std::move(query), count, std::move(provider), std::move(brave_key),
                                     std::move(tavily_key), std::move(user_agent)};
                  return nlohmann::json(web_search(args, state.searxng_up, services));
                },
                named<std::string>("query"), optional_named<uint64_t>("count"),
                optional_named<std::string>("provider"), optional_named<std::string>("braveApiKey"),
                optional_named<std::string>("tavilyApiKey"), optional_named<std::string>("userAgent"),
                bound(members), bound(endpoints)));
  table.add(placeholder("secret_delete"));
  table.add(placeholder("secret_get"));
  table.add(placeholder("secret_park_delete"));
  table.add(placeholder("secret_park_get"));
  table.add(placeholder("secret_park_set"));
  table.add(placeholder("secret_set"));
  table.add("web_fetch", sync_command(
                             [](std::string url, std::optional<std::string> user_agent) {
                               auto reply = web_fetch(url, user_agent);
                               if (!reply) return core::Result<nlohmann::json>(std::unexpected(std::move(reply).error()));
                               return core::Result<nlohmann::json>(nlohmann::json(*reply));
                             },
                             named<std::string>("url"), optional_named<std::string>("userAgent")));
}

}  // namespace velto::agent
