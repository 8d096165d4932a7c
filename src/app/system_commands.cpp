#include "app/system_commands.h"

#include <exception>

#include "app/app_state.h"
#include "core/command_handler.h"
#include "core/task_guard.h"
#include "app/health_report.h"
#include "app/install_method.h"
#include "app/runtime_move.h"
#include "core/runtime_root.h"
#include "app/self_migrate.h"
#include "app/system_pick_folder.h"
#include "app/system_info.h"
#include "app/tool_launchers.h"
#include "app/usage_ping.h"

namespace velto::app {
using namespace velto::core;
namespace {

// Answers keep their members in the order the bodies wrote them.
using Answer = Result<nlohmann::ordered_json>;

MigrationEvents migration_events(const Caller& caller) {
  return [events = caller.events](const nlohmann::json& payload) {
    if (events) (void)events->emit_json("update-migration", payload);
  };
}

constexpr const char* kFolderTaskEnded = "The folder task ended unexpectedly. Try again.";

// Runs a runtime-folder body; one that throws answers the fixed folder text.
template <typename Body>
Answer folder_task(Body&& body) {
  return guarded_task_with_text(kFolderTaskEnded, std::forward<Body>(body));
}

}  // namespace

void register_system_commands(CommandTable& table, AppState& state, nlohmann::json updater_settings) {
  table.add("system_info", sync_command([] { return system_info_reply(); }));
  table.add("process_list", sync_command([] { return process_list_reply(); }));
  table.add("get_current_time", sync_command([] { return current_time_reply(); }));
  table.add("pick_folder", task_command(&pick_folder_command, optional_named<std::string>("defaultPath"),
                                        optional_named<bool>("asWorkspace")));
  table.add("screenshot", sync_command([]() -> Answer {
              return guarded_task("screenshot task: ", [] { return capture_screenshot_reply(); });
            }));
  table.add("install_method", sync_command([]() -> Answer {
              return guarded_task("install method probe failed to run: ",
                             []() -> Answer { return install_method_json(probe_install_method()); });
            }));
  table.add("android_studio_available", sync_command([] { return android_studio_available(); }));
  table.add("open_in_android_studio",
            sync_command([](const std::string& path) { return open_in_android_studio(path); },
                         named<std::string>("path")));
  table.add("app_hub_check_installed",
            sync_command([](const std::string& id) { return app_hub_check_installed(id); },
                         named<std::string>("id")));
  table.add("system_health",
            sync_command(
                [](const std::optional<std::string>& base, AppState& state) -> Answer {
                  const HealthEndpoints endpoints = health_endpoints(state, base);
                  return guarded_task("host facts probe failed: ",
                                 [&]() -> Answer { return system_health_report(endpoints); });
                },
                optional_named<std::string>("lmStudioBase"), bound(std::ref(state))));
  table.add("funnel_ping", sync_command([](const std::string& event) { funnel_ping(event); },
                                        named<std::string>("event")));
  table.add("runtime_folder_status", sync_command([]() -> Answer {
              return folder_task([]() -> Answer { return runtime_folder_status(); });
            }));
  table.add("set_runtime_folder", sync_command(
                                      [](const std::string& path) -> Answer {
                                        return folder_task([&]() -> Answer {
                                          auto status = set_runtime_folder(path, runtime_defaults());
                                          if (!status) return std::unexpected(status.error());
                                          return *status;
                                        });
                                      },
                                      named<std::string>("path")));
  table.add("self_migrate_stage", sync_command([updater_settings](const Caller& from) -> Answer {
              return guarded_task("the install check failed to run: ", [&]() -> Answer {
                return self_migrate_stage(app_self_migrate_options(updater_settings), migration_events(from));
              });
            },
                                               caller()));
  table.add("self_migrate_finish", sync_command([updater_settings](const Caller& from) -> Answer {
              return guarded_task("the install step failed to run: ", [&]() -> Answer {
                return self_migrate_finish(app_self_migrate_options(updater_settings), migration_events(from));
              });
            },
                                                caller()));
  table.add("move_runtime_folder", sync_command(
                                       [](AppState& state) -> Answer {
                                         return folder_task([&]() -> Answer {
                                           auto results = TRY(move_runtime_folder(state, runtime_defaults(),
                                                                                  default_runtime_move_options()));
                                           return runtime_move_results_json(results);
                                         });
                                       },
                                       bound(std::ref(state))));
}

}  // namespace velto::app
