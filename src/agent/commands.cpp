/*
 * Fills the command table with the agent's commands. Each registration joins a command name, a
 * lambda and one descriptor per lambda parameter: named and optional_named for what the caller
 * sends, bound for state handed over at registration. The lambdas hold little logic; they pass the
 * arguments to the subsystem's functions and shape the results into replies. Commands that must
 * see each other's effects get the same state, such as the two sign-in commands with their one
 * record.
 */
#include "agent/commands.h"

#include <optional>
#include <string>

#include "agent/code_execution.h"
#include "agent/credential_store.h"
#include "agent/local_search_engine.h"
#include "agent/oauth_loopback.h"
#include "agent/plugin_rea.h"
#include "agent/repo_map.h"
#include "agent/web_fetch.h"
#include "agent/web_search.h"
#include "agent/workspace.h"
#include "core/command_handler.h"
#include "core/paths.h"
#include "platform/credential_client.h"

namespace velto::agent {

using core::bound;
using core::named;
using core::optional_named;
using core::sync_command;
using core::task_command;

namespace {
// Every secret command below gets its client here, so they all work on the same store.
platform::CredentialClient& keyring() { return platform::secret_service_client(); }
// A stored value as the reply: the text, or null when nothing is stored.
core::Result<nlohmann::json> stored_value(core::Result<std::optional<std::string>> value) {
  // Three outcomes stay distinct: an error is passed on, a missing value becomes null, and a
  // stored empty text is still a text, not null.
  if (!value) return std::unexpected(std::move(value).error());
  return *value ? nlohmann::json(**value) : nlohmann::json(nullptr);
}
// For tables built without a host (tests): one record for the process.
OauthPending& fallback_oauth_pending() {
  static OauthPending pending;
  return pending;
}
}  // namespace

// Descriptors match lambda parameters by position, so both lists must change together. The quoted
// names are what callers send and are in camel case ("chatId" for chat_id); renaming one breaks
// its callers, while renaming a parameter does not.
void register_commands(core::CommandTable& table, AgentMembers members, const SearchEndpoints& endpoints,
                       OauthPending* oauth_pending) {
  table.add("file_read", sync_command(
                             [](std::string path, std::optional<std::string> chat_id, AgentMembers state) {
                               return file_read(state.workspace_overrides, path, chat_id);
                             },
                             named<std::string>("path"), optional_named<std::string>("chatId"), bound(members)));
  // Path and content are both strings, so swapping their descriptors would still compile and would
  // write the path as the content.
  table.add("file_write", sync_command(
                              [](std::string path, std::string content, std::optional<std::string> chat_id,
                                 AgentMembers state) {
                                return file_write(state.workspace_overrides, path, content, chat_id);
                              },
                              named<std::string>("path"), named<std::string>("content"),
                              optional_named<std::string>("chatId"), bound(members)));
  table.add("get_chat_workspace_override",
            sync_command(
                [](std::string chat_id, AgentMembers state) {
                  auto folder = get_chat_workspace_override(state.workspace_overrides, chat_id);
                  // A chat without an override is a normal case and is answered with null, not
                  // with an error.
                  return folder ? nlohmann::json(*folder) : nlohmann::json(nullptr);
                },
                named<std::string>("chatId"), bound(members)));
  table.add("list_agent_workspaces", sync_command([] { return nlohmann::json(list_agent_workspaces()); }));
  // The path is optional here, so a call with only a chatId is valid and reaches the function as
  // nullopt.
  table.add("set_chat_workspace_override",
            sync_command(
                [](std::string chat_id, std::optional<std::string> path, AgentMembers state) {
                  return set_chat_workspace_override(state.workspace_overrides, chat_id, path);
                },
                named<std::string>("chatId"), optional_named<std::string>("path"), bound(members)));
  table.add("validate_workspace_folder",
            sync_command([](std::string path) { return validate_workspace_folder(path); }, named<std::string>("path")));
  // The handler occupies its thread until the snippet ends, so execute_code_cancel has to arrive
  // on another one. A caller that wants to stop the run must send a callId here and repeat it
  // there.
  table.add("execute_code",
            sync_command(
                [](std::string code, std::optional<uint64_t> timeout, std::optional<std::string> chat_id,
                   std::optional<std::string> working_directory, std::optional<std::string> call_id,
                   AgentMembers state) -> core::Result<nlohmann::ordered_json> {
                  // Expected failures come back as a Result; this catch turns what is thrown
                  // instead, such as a failed allocation, into an error reply.
                  try {
                    // The fields are filled by position, and the last three have the same type, so
                    // a changed order in CodeRunArgs would compile and silently mix up chat,
                    // folder and call id.
                    CodeRunArgs args{std::move(code), timeout, std::move(chat_id), std::move(working_directory),
                                     std::move(call_id)};
                    return execute_code_blocking(state.workspace_overrides, state.python_path, args);
                  } catch (const std::exception& error) {
                    return core::fail(core::ErrorKind::kOther,
                                      std::string("Code execution task failed to run: ") + error.what());
                  }
                },
                named<std::string>("code"), optional_named<uint64_t>("timeout"),
                optional_named<std::string>("chatId"), optional_named<std::string>("workingDirectory"),
                optional_named<std::string>("callId"), bound(members)));
  // A false reply is not an error: it says that no child was known under the id, and the flag is
  // then left for the run to find.
  table.add("execute_code_cancel", sync_command(
                                       [](std::string call_id) -> core::Result<bool> {
                                         try {
                                           return execute_code_cancel(call_id);
                                         } catch (const std::exception& error) {
                                           return core::fail(core::ErrorKind::kOther,
                                                             std::string("Task join error: ") + error.what());
                                         }
                                       },
                                       named<std::string>("callId")));
  // Both sign-in commands receive this pointer, so a wait looks at the same record its start used.
  // A record passed in by the caller must live as long as these commands can be called.
  OauthPending* sign_ins = oauth_pending != nullptr ? oauth_pending : &fallback_oauth_pending();
  table.add("oauth_start", task_command([](OauthPending* state) { return oauth_start(*state); }, bound(sign_ins)));
  // The timeout is required and counted in seconds, unlike the optional millisecond timeout of
  // execute_code.
  table.add("oauth_wait", task_command(
                              [](uint16_t port, uint64_t timeout_secs, OauthPending* state) {
                                return oauth_wait(*state, port, timeout_secs);
                              },
                              named<uint16_t>("port"), named<uint64_t>("timeoutSecs"), bound(sign_ins)));
  // The plugin folder, source and home directory are looked up on each call, not fixed at
  // registration; the status command uses the same three, so both describe the same installation.
  table.add("plugin_rea_fetch", task_command([] {
              return plugin_rea_fetch(rea_plugin_dir(), rea_source(), NodeSearch{core::home_dir()});
            }));
  // The return type is spelled out because the two return statements give different types, which a
  // deduced return type would not allow.
  table.add("plugin_rea_status", sync_command([]() -> core::Result<nlohmann::json> {
              try {
                return rea_status(rea_plugin_dir(), rea_source(), NodeSearch{core::home_dir()});
              } catch (const std::exception& error) {
                return core::fail(core::ErrorKind::kOther, error.what());
              }
            }));
  // Takes a single structured argument under "args" instead of separate named values.
  table.add("repo_map", sync_command([](RepoMapArgs args) { return repo_map(args); }, named<RepoMapArgs>("args")));
  // The installer and searxng_status share searxng_install, whereas search_status and web_search
  // share searxng_up.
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
                  // Filled by position as well: provider, the two keys and the user agent are all
                  // optional strings, so their order must match WebSearchArgs exactly.
                  WebSearchArgs args{std::move(query), count, std::move(provider), std::move(brave_key),
                                     std::move(tavily_key), std::move(user_agent)};
                  // The reply is converted directly; unlike web_fetch below, there is no Result to
                  // unpack first.
                  return nlohmann::json(web_search(args, state.searxng_up, services));
                },
                named<std::string>("query"), optional_named<uint64_t>("count"),
                optional_named<std::string>("provider"), optional_named<std::string>("braveApiKey"),
                optional_named<std::string>("tavilyApiKey"), optional_named<std::string>("userAgent"),
                bound(members), bound(endpoints)));
  // The store jobs run here, on the blocking pool; the checks come first.
  table.add("secret_delete", sync_command([](std::string account) { return secret_delete(keyring(), account); },
                                          named<std::string>("account")));
  // An account with nothing stored is answered with null, so callers need not treat it as a
  // failure.
  table.add("secret_get", sync_command([](std::string account) { return stored_value(secret_get(keyring(), account)); },
                                       named<std::string>("account")));
  // The three park commands mirror delete, get and set on the same client, but take a backendId
  // where the others take an account.
  table.add("secret_park_delete",
            sync_command([](std::string backend_id) { return secret_park_delete(keyring(), backend_id); },
                         named<std::string>("backendId")));
  table.add("secret_park_get",
            sync_command([](std::string backend_id) { return stored_value(secret_park_get(keyring(), backend_id)); },
                         named<std::string>("backendId")));
  // Both parameters are strings: swapped descriptors would compile and pass the secret as the id.
  table.add("secret_park_set", sync_command(
                                   [](std::string backend_id, std::string value) {
                                     return secret_park_set(keyring(), backend_id, value);
                                   },
                                   named<std::string>("backendId"), named<std::string>("value")));
  table.add("secret_set", sync_command(
                              [](std::string account, std::string value) {
                                return secret_set(keyring(), account, value);
                              },
                              named<std::string>("account"), named<std::string>("value")));
  table.add("web_fetch", sync_command(
                             [](std::string url, std::optional<std::string> user_agent) {
                               auto reply = web_fetch(url, user_agent);
                               // The lambda's return type is deduced, so both returns must name
                               // the same Result type; the error moves through unchanged.
                               if (!reply) return core::Result<nlohmann::json>(std::unexpected(std::move(reply).error()));
                               return core::Result<nlohmann::json>(nlohmann::json(*reply));
                             },
                             named<std::string>("url"), optional_named<std::string>("userAgent")));
}

}  // namespace velto::agent
