// Which shell operations each window's page may call. The main window may do
// everything below; the onboarding window may not maximise, spawn, kill, write
// to a process or use the updater. Spawning is limited to "npx", "npx.cmd" and
// "uvx".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velto::desktop {

enum class ShellOperation {
  kAppInfo, kEvents, kWindowQuery, kWebviewQuery, kClose, kMinimize, kStartDragging,
  kMaximize, kUnmaximize, kToggleMaximize, kOpenUrl, kSpawn, kKill, kStdinWrite, kUpdater,
};

std::string_view operation_name(ShellOperation operation);

// Nothing when allowed, else the refusal sentence naming the operation.
// `program` is the program name of a spawn request.
std::optional<std::string> check_capability(ShellOperation operation, std::string_view window_label,
                                            std::string_view program = {});

}  // namespace velto::desktop
