#include "remote/agent_tool.h"

// g++ 12 reports a false mismatched-new-delete on Asio coroutine frames here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cstdio>

#include "core/text.h"
#include "files/file_listing.h"
#include "files/workspace_paths.h"
#include "net/async_http.h"
#include "net/json_response.h"
#include "process/bg_task.h"
#include "process/shell_run.h"
#include "remote/json_body.h"

namespace velto::remote {
namespace {

namespace asio = boost::asio;
using nlohmann::json;

constexpr std::string_view kRemoteKey = "__remote__";
constexpr std::string_view kImageGenerate =
    "image_generate is only available on the desktop app for now. Open the Create tab there.";

void print_error(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// The argument readers: a wrong type counts as not given.
struct ToolArgs {
  const json& args;

  const json* find(const char* key) const {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
  }
  std::optional<std::string> optional_text(const char* key) const {
    const json* value = find(key);
    if (!value || !value->is_string()) return std::nullopt;
    return opt_string_from_str(value->get_ref<const std::string&>());
  }
  std::string text(const char* key) const { return optional_text(key).value_or(""); }
  // The first key when present (whatever its type), else the second.
  std::string text(const char* first, const char* second) const { return text(find(first) ? first : second); }
  std::optional<uint64_t> number(const char* key) const {
    const json* value = find(key);
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<uint64_t>();
    if (value->is_number_integer() && value->get<int64_t>() >= 0) return static_cast<uint64_t>(value->get<int64_t>());
    return std::nullopt;
  }
  std::optional<uint64_t> number(const char* first, const char* second) const {
    return number(find(first) ? first : second);
  }
  std::optional<bool> flag(const char* key) const {
    const json* value = find(key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
  }
};

// The outcome of one tool run: its value, or the error text to report.
using ToolOutcome = std::expected<json, std::string>;

template <typename Value>
ToolOutcome from_result(core::Result<Value> result) {
  if (!result) return std::unexpected(result.error().message);
  return json(std::move(*result));
}

ToolOutcome from_answer(files::ToolAnswer answer) {
  if (!answer) return std::unexpected(std::move(answer).error());
  return std::move(*answer);
}

// Where this call's tools work: the shared "__remote__" folder when the
// desktop picked one, else the phone chat's own folder (no override applies).
struct ToolPlace {
  WorkspaceOverrideTable table;
  std::optional<std::string> chat_id;
};

ToolPlace choose_place(const AgentToolServices& services, const std::optional<std::string>& phone_chat) {
  bool shared = false;
  {
    auto table = services.overrides->lock();
    shared = table->contains(std::string(kRemoteKey));
  }
  if (shared) return {services.overrides, std::string(kRemoteKey)};
  return {core::make_shared_guarded(std::unordered_map<std::string, std::string>{}),
          "remote-" + phone_chat.value_or("default")};
}

// The path inside the place's workspace, or the workspace guard's refusal.
core::Result<std::string> resolve_remote_tool_path(const AgentToolServices& services, const ToolPlace& place,
                                                   std::string_view path) {
  files::fs::path root = services.workspace_dir(place.table, place.chat_id);
  files::fs::path wanted(path);
  if (wanted.is_relative()) wanted = root / wanted;
  auto inside = files::ensure_inside_workspace(root, wanted);
  if (!inside) return std::unexpected(inside.error());
  return inside->string();
}

ToolOutcome run_shell(const AgentToolServices& services, const ToolPlace& place, const ToolArgs& args) {
  std::string task = args.text("task");
  if (!task.empty()) {
    json id{{"id", args.text("task_id", "id")}};
    if (task == "status") return from_result(process::shell_task_status(id));
    if (task == "kill") return from_result(process::shell_task_kill(id));
    if (task == "list") return from_result(process::shell_task_list(json::object()));
    return std::unexpected("shell_execute: unknown task action \"" + task + "\" (use status | list | kill).");
  }
  std::string command = args.text("command");
  if (command.empty()) return std::unexpected(std::string("shell_execute needs a non-empty `command` argument (or a task action)."));
  std::string folder;
  if (auto cwd = args.optional_text("cwd"); cwd && !core::trim(*cwd).empty()) {
    if (auto inside = resolve_remote_tool_path(services, place, *cwd)) folder = *inside;
  }
  if (folder.empty()) folder = services.workspace_dir(place.table, place.chat_id);
  std::error_code ignored;
  files::fs::create_directories(folder, ignored);
  if (args.flag("background").value_or(false)) {
    json start{{"command", command}, {"cwd", folder}, {"chat_id", place.chat_id ? json(*place.chat_id) : json()}};
    return from_result(process::shell_task_start(start));
  }
  process::ShellRunArgs run;
  run.command = std::move(command);
  run.cwd = std::move(folder);
  run.timeout = args.number("timeout");
  run.shell = args.optional_text("shell");
  run.stdin_text = args.optional_text("stdin");
  run.chat_id = place.chat_id;
  return from_result(process::run_shell_execute(run));
}

// Runs a permitted tool (blocking).
ToolOutcome run_tool(const AgentToolServices& services, const ToolPlace& place, const std::string& tool,
                     const ToolArgs& args) {
  if (tool == "file_read") {
    std::string path = args.text("path");
    if (path.empty()) return std::unexpected(std::string("file_read needs a non-empty `path` argument."));
    auto read = services.file_read(place.table, path, place.chat_id);
    if (!read) return std::unexpected(read.error().message);
    return file_read_window(*read, args.number("offset"), args.number("limit"));
  }
  if (tool == "file_write") {
    std::string path = args.text("path");
    if (path.empty()) return std::unexpected(std::string("file_write needs a non-empty `path` argument."));
    return from_result(services.file_write(place.table, path, args.text("content"), place.chat_id));
  }
  std::string root = tool == "file_list" || tool == "file_search" ? services.workspace_dir(place.table, place.chat_id)
                                                                  : std::string();
  if (tool == "file_list") {
    std::string path = args.text("path");
    if (path.empty()) return std::unexpected(std::string("file_list needs a non-empty `path` argument."));
    return from_answer(files::glob_files(path, args.flag("recursive").value_or(false), args.optional_text("pattern"),
                                         place.chat_id, root, files::CallerOrigin::kRemote));
  }
  if (tool == "file_search") {
    std::string path = args.text("path");
    std::string pattern = args.text("query", "pattern");
    if (path.empty() || pattern.empty()) {
      return std::unexpected(std::string("file_search needs both `path` and `pattern` arguments."));
    }
    std::optional<uint32_t> most;
    if (auto given = args.number("maxResults", "max_results")) most = static_cast<uint32_t>(*given);
    return from_answer(files::grep_files(path, pattern, most, place.chat_id, root, files::CallerOrigin::kRemote));
  }
  if (tool == "screenshot") return from_result(services.screenshot());
  if (tool == "code_execute") {
    std::string code = args.text("code");
    if (code.empty()) return std::unexpected(std::string("code_execute needs a non-empty `code` argument."));
    return from_result(services.execute_code(place.table, code, args.number("timeout"), place.chat_id));
  }
  if (tool == "shell_execute") return run_shell(services, place, args);
  if (tool == "process_list") return services.process_list();
  if (tool == "image_generate") return json{{"error", kImageGenerate}};
  if (tool == "web_search") {
    std::string query = args.text("query");
    if (query.empty()) return std::unexpected(std::string("web_search needs a non-empty `query` argument."));
    return from_result(services.web_search(query, args.number("maxResults", "count")));
  }
  if (tool == "web_fetch") {
    std::string url = args.text("url");
    if (url.empty()) return std::unexpected(std::string("web_fetch needs a non-empty `url` argument."));
    return from_result(services.web_fetch(url));
  }
  if (tool == "system_info") return services.system_info();
  return services.current_time();
}

net::Response permission_reply(const std::string& tool, std::string_view permission) {
  print_error("[Remote agent] tool `" + tool + "` blocked: missing permission `" + std::string(permission) + "`");
  nlohmann::ordered_json body;
  body["error"] = "Tool `" + tool + "` is gated behind the `" + std::string(permission) +
                  "` permission. Turn it on in the Velto AI desktop app under Settings, Voice & Remote, Remote "
                  "Access, Permissions. The phone can show this setting but not change it.";
  body["permission"] = permission;
  body["needs_permission"] = true;
  return net::json_response(body);
}

bool switch_on(const RemotePermissions& permissions, std::string_view name) {
  if (name == "filesystem") return permissions.filesystem;
  if (name == "shell") return permissions.shell;
  if (name == "process_control") return permissions.process_control;
  return name == "downloads" && permissions.downloads;
}

}  // namespace

asio::awaitable<net::Response> remote_agent_tool(RemoteRequest& request) {
  auto body = read_json_value(request.exchange);
  if (!body) co_return std::move(body).error();
  auto payload = read_agent_tool_payload(*body);
  if (!payload) co_return unreadable_shape(payload.error());
  const std::string& tool = payload->tool;
  if (!request.state.app) co_return remote_tool_error_reply("Desktop integration unavailable.");
  std::shared_ptr<const AgentToolServices> services = request.state.agent_tools;
  if (!services) {
    print_error("[Remote agent] AppState not registered — cannot dispatch tool " + tool);
    co_return remote_tool_error_reply("AppState unavailable on the desktop side.");
  }
  RemotePermissions permissions = request.state.permissions->snapshot();
  auto needed = remote_tool_permission(tool);
  if (!needed) {
    print_error("[Remote agent] tool `" + tool + "` has no permission decision — refused");
    co_return remote_tool_error_reply("`" + tool + "` is not available to remote clients.");
  }
  if (!needed->empty() && !switch_on(permissions, *needed)) co_return permission_reply(tool, *needed);
  ToolPlace place = choose_place(*services, payload->chat_id);
  ToolOutcome outcome = std::unexpected(std::string());
  co_await net::run_on_helper_thread([&] {
    try {
      outcome = run_tool(*services, place, tool, ToolArgs{payload->args});
    } catch (const std::exception& error) {
      outcome = std::unexpected(std::string(error.what()));
    }
  });
  if (!outcome) {
    print_error("[Remote agent] tool `" + tool + "` failed: " + outcome.error());
    co_return remote_tool_error_reply(outcome.error());
  }
  co_return net::json_response(*outcome);
}

}  // namespace velto::remote
