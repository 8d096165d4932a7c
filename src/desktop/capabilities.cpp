#include "desktop/capabilities.h"

#include <array>

namespace velto::desktop {

std::string_view operation_name(ShellOperation operation) {
  switch (operation) {
    case ShellOperation::kAppInfo: return "app information";
    case ShellOperation::kEvents: return "events";
    case ShellOperation::kWindowQuery: return "window queries";
    case ShellOperation::kWebviewQuery: return "web view queries";
    case ShellOperation::kClose: return "window close";
    case ShellOperation::kMinimize: return "window minimize";
    case ShellOperation::kStartDragging: return "window start dragging";
    case ShellOperation::kMaximize: return "window maximize";
    case ShellOperation::kUnmaximize: return "window unmaximize";
    case ShellOperation::kToggleMaximize: return "window toggle maximize";
    case ShellOperation::kOpenUrl: return "open a link";
    case ShellOperation::kSpawn: return "spawn a process";
    case ShellOperation::kKill: return "kill a process";
    case ShellOperation::kStdinWrite: return "write to a process";
    case ShellOperation::kUpdater: return "updater";
  }
  return "unknown operation";
}

namespace {

bool main_only(ShellOperation operation) {
  switch (operation) {
    case ShellOperation::kMaximize:
    case ShellOperation::kUnmaximize:
    case ShellOperation::kToggleMaximize:
    case ShellOperation::kSpawn:
    case ShellOperation::kKill:
    case ShellOperation::kStdinWrite:
    case ShellOperation::kUpdater:
      return true;
    default:
      return false;
  }
}

constexpr std::array<std::string_view, 3> kSpawnScope = {"npx", "npx.cmd", "uvx"};

}  // namespace

std::optional<std::string> check_capability(ShellOperation operation, std::string_view window_label,
                                            std::string_view program) {
  auto refuse = [&] {
    return std::string("The ") + std::string(operation_name(operation)) +
           " operation is not allowed for the window \"" + std::string(window_label) + "\".";
  };
  if (window_label != "main" && window_label != "onboarding") return refuse();
  if (main_only(operation) && window_label != "main") return refuse();
  if (operation == ShellOperation::kSpawn) {
    bool in_scope = false;
    for (auto name : kSpawnScope) in_scope = in_scope || name == program;
    if (!in_scope) {
      return "Starting the program \"" + std::string(program) +
             "\" is not allowed: only npx, npx.cmd and uvx may be spawned.";
    }
  }
  return std::nullopt;
}

}  // namespace velto::desktop
