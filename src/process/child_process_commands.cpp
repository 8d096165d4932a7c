#include "process/child_process_commands.h"

#include "core/command_handler.h"
#include "process/bg_task.h"
#include "process/kill_process_tree.h"
#include "process/shell_run.h"
#include "process/terminal.h"

namespace velto::process {
namespace {

using core::named;
using core::optional_named;
core::Result<nlohmann::ordered_json> shell_execute_command(std::string command, std::optional<std::vector<std::string>> args,
                             std::optional<std::string> cwd, std::optional<uint64_t> timeout,
                             std::optional<std::string> shell, std::optional<std::string> stdin_text,
                             std::optional<std::string> chat_id,
                             std::optional<std::string> working_directory,
                             std::optional<std::string> call_id) {
  ShellRunArgs run{std::move(command), std::move(args),     std::move(cwd),
                   timeout,            std::move(shell),    std::move(stdin_text),
                   std::move(chat_id), std::move(working_directory), std::move(call_id)};
  return run_shell_execute(run);
}

TerminalEvents events_of(const core::Caller& caller) {
  return [sink = caller.events](const std::string& event, const nlohmann::json& payload) {
    return sink && sink->emit_json(event, payload).has_value();
  };
}

}  // namespace

void register_child_process_commands(core::CommandTable& table, PtyState& ptys) {
  table.add("kill_process_tree",
            core::sync_command([](uint32_t pid) { return kill_process_tree(pid); },
                               named<uint32_t>("pid")));
  table.add("shell_execute",
            core::sync_command(&shell_execute_command, named<std::string>("command"),
                               optional_named<std::vector<std::string>>("args"),
                               optional_named<std::string>("cwd"),
                               optional_named<uint64_t>("timeout"),
                               optional_named<std::string>("shell"),
                               optional_named<std::string>("stdin"),
                               optional_named<std::string>("chatId"),
                               optional_named<std::string>("workingDirectory"),
                               optional_named<std::string>("callId")));
  table.add("shell_execute_cancel",
            core::sync_command([](std::string call_id) { return cancel_shell_run(call_id); },
                               named<std::string>("callId")));
  table.add("shell_task_start",
            core::sync_command([](nlohmann::json args) { return shell_task_start(args); },
                               named<nlohmann::json>("args")));
  table.add("shell_task_status",
            core::sync_command([](nlohmann::json args) { return shell_task_status(args); },
                               named<nlohmann::json>("args")));
  table.add("shell_task_kill",
            core::sync_command([](nlohmann::json args) { return shell_task_kill(args); },
                               named<nlohmann::json>("args")));
  table.add("shell_task_list", core::sync_command([] {
              return shell_task_list(nlohmann::json());
            }));
  table.add("pty_open",
            core::sync_command(
                [](std::string id, std::optional<std::string> cwd, uint16_t cols, uint16_t rows,
                   std::optional<std::string> shell, std::reference_wrapper<PtyState> state,
                   core::Caller caller) {
                  return pty_open(state, events_of(caller), id, cwd, cols, rows, shell);
                },
                named<std::string>("id"), optional_named<std::string>("cwd"),
                named<uint16_t>("cols"), named<uint16_t>("rows"),
                optional_named<std::string>("shell"), core::bound(std::ref(ptys)), core::caller()));
  table.add("pty_write",
            core::sync_command(
                [](std::string id, std::string data, std::reference_wrapper<PtyState> state) {
                  return pty_write(state, id, data);
                },
                named<std::string>("id"), named<std::string>("data"), core::bound(std::ref(ptys))));
  table.add("pty_resize",
            core::sync_command(
                [](std::string id, uint16_t cols, uint16_t rows,
                   std::reference_wrapper<PtyState> state) {
                  return pty_resize(state, id, cols, rows);
                },
                named<std::string>("id"), named<uint16_t>("cols"), named<uint16_t>("rows"),
                core::bound(std::ref(ptys))));
  table.add("pty_close",
            core::sync_command(
                [](std::string id, std::reference_wrapper<PtyState> state) {
                  return pty_close(state, id);
                },
                named<std::string>("id"), core::bound(std::ref(ptys))));
}

}  // namespace velto::process
