#include "computer/commands.h"

#include <boost/asio/awaitable.hpp>

#include "computer/action.h"
#include "computer/action_engine.h"
#include "computer/activity_watch.h"
#include "computer/command_args.h"
#include "computer/interface_tree.h"
#include "computer/records_json.h"
#include "computer/screenshot.h"
#include "computer/session_ops.h"
#include "computer/status_surface.h"
#include "core/command_handler.h"
#include "core/task_guard.h"
#include "platform/desk_platform.h"

namespace velto::computer {

using core::bound;
using core::caller;
using core::Caller;
using core::named;
using core::optional_named;
using core::sync_command;
using core::task_command;

namespace {

using Answer = std::expected<nlohmann::json, std::string>;

// A body that throws is the lost task: the command fails with the fixed text
// and the state stays usable.
template <typename Body>
Answer guarded(Body&& body) {
  try {
    return reply_json(body());
  } catch (...) {
    return std::unexpected(std::string(platform::kTaskEndedUnexpectedly));
  }
}

template <typename Body>
Answer with_state(ComputerUse* use, const Caller& from, Body&& body) {
  return guarded([&]() -> Refusable<nlohmann::json> { return body(use->get(from.events)); });
}

boost::asio::awaitable<Answer> session_end_task(std::string session_id, Caller from, ComputerUse* use) {
  co_return guarded([&]() -> Refusable<nlohmann::json> {
    auto state = use->get(from.events);
    nlohmann::json reply = session_end(*state, session_id);
    if (!state->active.load()) surface_off(*use->surface);
    return reply;
  });
}

constexpr const char* kCoveredMovedText =
    "Velto AI's own panel was over that spot, so this step did not run. The panel has moved to another corner and "
    "the spot is free now.";
constexpr const char* kCoveredGoneText =
    "A window of Velto AI itself was over that spot in the last screenshot, so this step did not run. It is not "
    "there any more.";

// One action; a step aimed at the program's own panel moves the panel out
// of the way and, when the spot was free in the last screenshot, runs again.
Answer action_command(const std::string& session_id, const ActionRequest& request, const Caller& from,
                      ComputerUse* use) {
  keep_surface_alive(*use->surface);
  try {
    auto state = use->get(from.events);
    ensure_surface(*use->surface);
    auto first = run_action(*state, session_id, request);
    if (first) return reply_json(*first);
    if (!first.error().own_window) return reply_json(std::unexpected(first.error().error));
    const OwnWindowHit hit = *first.error().own_window;
    const PanelClear outcome = clear_panel_for(*use->surface, use->host_window(), hit.points);
    if (!hit.screenshot && outcome.kind != PanelClear::kStuck) {
      auto again = run_action(*state, session_id, request);
      if (again) return reply_json(*again);
      if (!again.error().own_window) return reply_json(std::unexpected(again.error().error));
    }
    if (outcome.kind == PanelClear::kMoved) {
      nlohmann::json reply = reply_json(refuse("covered", kCoveredMovedText));
      reply["refusal"]["corner"] = std::string(panel_corner_text(outcome.corner));
      return reply;
    }
    if (outcome.kind == PanelClear::kNotInTheWay && !hit.now) return reply_json(refuse("covered", kCoveredGoneText));
    return reply_json(std::unexpected(first.error().error));
  } catch (...) {
    return std::unexpected(std::string(platform::kTaskEndedUnexpectedly));
  }
}

}  // namespace

void register_commands(core::CommandTable& table, ComputerMembers members) {
  ComputerUse* use = &members.computer_use;
  table.add("computer_stop", sync_command(
                                 [](Caller from, ComputerUse* use) {
                                   return with_state(use, from, [](auto state) -> Refusable<nlohmann::json> {
                                     return stop_command(*state);
                                   });
                                 },
                                 caller(), bound(use)));
  table.add("computer_action", sync_command(&action_command, named<std::string>("sessionId"),
                                             named<ActionRequest>("request"), caller(), bound(use)));
  table.add("computer_chat_answer",
            sync_command(
                [](const std::string& chat_id, bool allow, Caller from, ComputerUse* use) {
                  return with_state(use, from, [&](auto state) { return chat_answer(*state, chat_id, allow); });
                },
                named<std::string>("chatId"), named<bool>("allow"), caller(), bound(use)));
  table.add("computer_chat_ask", sync_command(
                                     [](const std::string& chat_id, Caller from, ComputerUse* use) {
                                       return with_state(use, from,
                                                         [&](auto state) { return chat_ask(*state, chat_id); });
                                     },
                                     named<std::string>("chatId"), caller(), bound(use)));
  table.add("computer_guard", sync_command(
                                  [](Caller from, ComputerUse* use) {
                                    return with_state(use, from, [](auto state) { return computer_guard(*state); });
                                  },
                                  caller(), bound(use)));
  table.add("computer_pause", sync_command(
                                  [](Caller from, ComputerUse* use) {
                                    return with_state(use, from, [](auto state) -> Refusable<nlohmann::json> {
                                      return pause_command(*state);
                                    });
                                  },
                                  caller(), bound(use)));
  const auto permissions = [](OsPermission) { return guarded([]() -> Refusable<nlohmann::json> { return permissions_reply(); }); };
  table.add("computer_permission_request", sync_command(permissions, named<OsPermission>("permission")));
  table.add("computer_permission_reset", sync_command(permissions, named<OsPermission>("permission")));
  table.add("computer_permissions",
            sync_command([] { return guarded([]() -> Refusable<nlohmann::json> { return permissions_reply(); }); }));
  table.add("computer_request_attention",
            sync_command(
                [](ComputerUse* use) {
                  return guarded([&]() -> Refusable<nlohmann::json> {
                    return request_attention(*use->surface, use->host_window());
                  });
                },
                bound(use)));
  table.add("computer_screen",
            sync_command(
                [](const std::string& session_id, const std::optional<ScreenOptions>& options, Caller from,
                   ComputerUse* use) {
                  keep_surface_alive(*use->surface);
                  return with_state(use, from, [&](auto state) {
                    return take_screenshot(*state, *use->surface, session_id, options.value_or(ScreenOptions{}));
                  });
                },
                named<std::string>("sessionId"), optional_named<ScreenOptions>("options"), caller(), bound(use)));
  table.add("computer_session_allow_app",
            sync_command(
                [](const std::string& session_id, const std::string& app_key, AppScope scope, Caller from,
                   ComputerUse* use) {
                  return with_state(use, from,
                                    [&](auto state) { return allow_app(*state, session_id, app_key, scope); });
                },
                named<std::string>("sessionId"), named<std::string>("appKey"), named<AppScope>("scope"), caller(),
                bound(use)));
  table.add("computer_session_begin",
            sync_command(
                [](const std::optional<BeginOptions>& options, Caller from, ComputerUse* use) {
                  return with_state(use, from, [&](auto state) { return session_begin(state, options); });
                },
                optional_named<BeginOptions>("options"), caller(), bound(use)));
  table.add("computer_session_end",
            task_command(&session_end_task, named<std::string>("sessionId"), caller(), bound(use)));
  table.add("computer_session_revoke_app",
            sync_command(
                [](const std::string& session_id, const std::string& app_key, Caller from, ComputerUse* use) {
                  return with_state(use, from, [&](auto state) { return revoke_app(*state, session_id, app_key); });
                },
                named<std::string>("sessionId"), named<std::string>("appKey"), caller(), bound(use)));
  table.add("computer_session_set_autonomous",
            sync_command(
                [](const std::string& session_id, bool autonomous, Caller from, ComputerUse* use) {
                  return with_state(use, from,
                                    [&](auto state) { return set_autonomous(*state, session_id, autonomous); });
                },
                named<std::string>("sessionId"), named<bool>("autonomous"), caller(), bound(use)));
  table.add("computer_status", sync_command(
                                   [](Caller from, ComputerUse* use) {
                                     return with_state(use, from, [&](auto state) -> Refusable<nlohmann::json> {
                                       return computer_status(*state, use->host_window());
                                     });
                                   },
                                   caller(), bound(use)));
  table.add("computer_surface",
            sync_command(
                [](SurfaceMode mode, bool active, const std::optional<bool>& focus,
                   const std::optional<uint32_t>& monitor_id, const std::optional<bool>& still, Caller from,
                   ComputerUse* use) {
                  return with_state(use, from, [&](auto state) -> Refusable<nlohmann::json> {
                    return computer_surface(*use->surface, state->platform.get(), mode, active, focus.value_or(false),
                                            monitor_id, still.value_or(false));
                  });
                },
                named<SurfaceMode>("mode"), named<bool>("active"), optional_named<bool>("focus"),
                optional_named<uint32_t>("monitorId"), optional_named<bool>("still"), caller(), bound(use)));
  table.add("computer_surface_corner",
            sync_command(
                [](const std::optional<PanelCorner>& corner, ComputerUse* use) {
                  return guarded([&]() -> Refusable<nlohmann::json> { return surface_corner(*use->surface, corner); });
                },
                optional_named<PanelCorner>("corner"), bound(use)));
  table.add("computer_takeover_answer",
            sync_command(
                [](bool continue_control, Caller from, ComputerUse* use) {
                  return with_state(use, from, [&](auto state) -> Refusable<nlohmann::json> {
                    return takeover_answer(*state, continue_control);
                  });
                },
                named<bool>("continue"), caller(), bound(use)));
  table.add("computer_tree",
            sync_command(
                [](const std::string& session_id, const std::optional<uint32_t>& max_depth,
                   const std::optional<uint64_t>& max_nodes, Caller from, ComputerUse* use) {
                  return with_state(use, from, [&](auto state) {
                    return read_interface_tree(*state, session_id, max_depth, max_nodes);
                  });
                },
                named<std::string>("sessionId"), optional_named<uint32_t>("maxDepth"),
                optional_named<uint64_t>("maxNodes"), caller(), bound(use)));
  table.add("computer_watch", sync_command(
                                    [](Caller from, ComputerUse* use) {
                                      return with_state(use, from, [](auto state) -> Refusable<nlohmann::json> {
                                        return computer_watch(*state);
                                      });
                                    },
                                    caller(), bound(use)));
  table.add("computer_windows", sync_command(
                                    [](Caller from, ComputerUse* use) {
                                      return with_state(use, from,
                                                        [](auto state) { return computer_windows(*state); });
                                    },
                                    caller(), bound(use)));
}

}  // namespace velto::computer
