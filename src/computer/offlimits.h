// Off-limits window classes, the guard verdict on a window, and the screen
// areas a screenshot must hide.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desk_platform.h"

namespace velto::computer {

using platform::PlatformKind;
using platform::WindowFacts;

enum class BlockReason {
  kOwnApp,
  kTerminal,
  kPasswordManager,
  kSystemDialog,
  kSecuritySettings,
  kLauncher,
  kElevated,
  kNoForeground,
};

enum class GuardVerdict { kAllowed, kNeedsApproval, kBlocked };

std::string_view block_reason_text(BlockReason reason);
std::string_view block_reason_message(BlockReason reason);
std::string_view guard_verdict_text(GuardVerdict verdict);

// The off-limits class whose name lists hold `key` (lower-case; a pattern
// ending in "*" is a prefix), or none. Used for approvals by name.
std::optional<BlockReason> offlimits_class_of_name(PlatformKind kind, std::string_view key);

// First match wins: own app, elevated, launcher, no candidate name (system
// dialog), then the classes of the platform's table in order. Never
// kNoForeground.
std::optional<BlockReason> offlimits_reason(PlatformKind kind, const WindowFacts& window);

struct Verdict {
  GuardVerdict verdict = GuardVerdict::kNeedsApproval;
  std::optional<BlockReason> reason;
};

// `approved_keys` holds the session's approved app keys (either scope).
Verdict guard_verdict(PlatformKind kind, const std::vector<std::string>& approved_keys,
                      const WindowFacts& window);

// Visible parts of off-limits windows on the display (windows front to back).
std::vector<platform::DeskRect> hidden_areas(PlatformKind kind, const std::vector<WindowFacts>& windows,
                                             const platform::DeskRect& display);
// Visible parts of the program's own windows on the display.
std::vector<platform::DeskRect> own_visible_areas(const std::vector<WindowFacts>& windows,
                                                  const platform::DeskRect& display);

// The status window's title; app_windows leaves our own windows with it out.
inline constexpr std::string_view kStatusWindowTitle = "Velto AI status";

}  // namespace velto::computer
