/*
 * Brings windows to the front and moves them, and prepares other actions that depend on which
 * window is in front. A window id is looked up afresh in the platform's list, so later steps work
 * with current facts. focus_window_run and move_window_run then go through check_app, the
 * confirmation a supervised session needs and the stop check, in that order, before they touch the
 * desktop. After the platform call they wait for the desktop to settle and record what was done.
 * refocus_from_own_window tries the windows the agent may return to, and titlebar_drag only
 * measures a drag.
 */
#include "computer/window_actions.h"

#include <algorithm>

#include "computer/action_engine.h"
#include "computer/grid.h"
#include "computer/interface_tree.h"
#include "computer/offlimits.h"
#include "computer/records_json.h"
#include "computer/session_ops.h"

namespace velto::computer {

using platform::WindowFacts;

namespace {

constexpr const char* kWindowGoneText =
    "That window is not open any more. Take a new screenshot to see the current windows.";
constexpr const char* kPlaceText =
    "The place and the size of a window are numbers from 0 to 1000, relative to its display.";
constexpr const char* kNoCandidateText =
    "Velto AI's own window is in front, so nothing was typed or clicked. Bring the window to work in to the front "
    "with focus_window and an id from the list of open windows, then take a new screenshot.";
constexpr std::chrono::milliseconds kSettle{250};

ComputerError with_app(std::string code, std::string message, const WindowFacts& window) {
  return ComputerError{std::move(code), std::move(message), app_info_of(window), false, std::nullopt};
}

// Three outcomes: an error when the list cannot be read, an empty optional when the id is absent
// or belongs to the program itself, otherwise the window.
Refusable<std::optional<WindowFacts>> listed_window(ComputerState& state, uint64_t id) {
  auto windows = app_windows(*state.platform);
  if (!windows) return std::unexpected(platform_refusal(windows.error()));
  for (auto& window : *windows) {
    if (window.handle == id && !window.is_self) return std::optional<WindowFacts>(std::move(window));
  }
  return std::optional<WindowFacts>();
}

Refusable<WindowFacts> require_listed(ComputerState& state, uint64_t id) {
  auto found = listed_window(state, id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return refuse("invalid", kWindowGoneText);
  return **found;
}

// In 64 bits the difference of two 32-bit coordinates cannot overflow.
int64_t abs_diff(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

}  // namespace

// The window named in the request comes before the session's last one, and the first allowed one
// wins. A window that needs approval is remembered but does not end the search; its refusal is
// returned only when no candidate is allowed.
Refusable<WindowFacts> refocus_from_own_window(ComputerState& state, ComputerSession& session,
                                               const ActionRequest& request) {
  std::optional<WindowFacts> allowed;
  std::optional<ComputerError> needs_approval;
  for (const auto& candidate : {request.refocus_window, session.last_window}) {
    if (!candidate || allowed) continue;
    auto found = listed_window(state, *candidate);
    if (!found) return std::unexpected(found.error());
    if (!*found) continue;
    const Verdict verdict = guard_verdict(state.platform->platform_kind(), session.approved_keys(), **found);
    if (verdict.verdict == GuardVerdict::kAllowed) {
      allowed = **found;
    } else if (verdict.verdict == GuardVerdict::kNeedsApproval && !needs_approval) {
      needs_approval = check_app(state, session, *found);
    }
  }
  if (allowed) {
    if (auto stopped = stopped_refusal(state)) return std::unexpected(*stopped);
    if (auto focused = state.platform->focus_window(*allowed); !focused) {
      ComputerError refusal = platform_refusal(focused.error());
      refusal.message += " Velto AI's own window is in front, so nothing was typed or clicked.";
      return std::unexpected(std::move(refusal));
    }
    state.platform->sleep(kSettle);
    auto front = state.platform->foreground_window();
    if (!front) return std::unexpected(platform_refusal(front.error()));
    // A focus call that reports success does not prove the window came forward, so the front
    // window is read again; otherwise the caller could go on in the wrong window.
    if (!*front || (*front)->handle != allowed->handle) {
      return std::unexpected(with_app("failed",
                                      "Velto AI's own window is in front and " + app_label(app_info_of(*allowed)) +
                                          " did not come back to the front, so nothing was typed or clicked. Bring "
                                          "it to the front with focus_window, then take a new screenshot.",
                                      *allowed));
    }
    return **front;
  }
  if (needs_approval) return std::unexpected(*needs_approval);
  return refuse("blocked", kNoCandidateText);
}

// An empty answer is not an error: it means the drag cannot be taken as one on a title bar. The
// start has to lie inside the front window, while the end may be elsewhere on the display. A drag
// from 300, 20 to 500, 120 in pixels gives a shift of 200, 100.
Refusable<std::optional<PixelShift>> titlebar_drag(ComputerState& state, ComputerSession& session,
                                                   const ActionRequest& request, const WindowFacts& front) {
  auto display = check_frame(state, session, request.frame_id, front.handle);
  if (!display) return std::unexpected(display.error());
  const auto& drag = request.action.as<DragAction>();
  const platform::DeskRect rect = display_rect(*display);
  auto start = grid_to_pixel(rect, drag.x, drag.y);
  auto end = grid_to_pixel(rect, drag.to_x, drag.to_y);
  if (!start || !end || !point_in_area(*start, front.rect)) return std::optional<PixelShift>();
  const auto element = state.platform->element_at(start->x, start->y);
  if (!element || element->role != "TitleBar") return std::optional<PixelShift>();
  return std::optional<PixelShift>(PixelShift{end->x - start->x, end->y - start->y});
}

Refusable<nlohmann::json> focus_window_run(ComputerState& state, ComputerSession& session, uint64_t window_id,
                                           bool confirmed) {
  auto window = require_listed(state, window_id);
  if (!window) return std::unexpected(window.error());
  if (auto refusal = check_app(state, session, *window)) return std::unexpected(*refusal);
  const std::string performed = "Brought " + app_label(app_info_of(*window)) + " to the front.";
  // Comes after the lookup and check_app, so confirmation is asked only for a window that is open
  // and passes the check.
  if (!confirmed && !session.autonomous) return std::unexpected(with_app("needs_confirmation", kSupervisedText, *window));
  if (auto stopped = stopped_refusal(state)) return std::unexpected(*stopped);
  if (auto focused = state.platform->focus_window(*window); !focused) {
    return std::unexpected(platform_refusal(focused.error()));
  }
  state.platform->sleep(kSettle);
  record_performed(state, session, *window, true, true);
  return action_done(performed, *window);
}

Refusable<nlohmann::json> move_window_run(ComputerState& state, ComputerSession& session,
                                          const MoveWindowAction& move, bool confirmed) {
  auto window = require_listed(state, move.window_id);
  if (!window) return std::unexpected(window.error());
  if (auto refusal = check_app(state, session, *window)) return std::unexpected(*refusal);
  auto monitors = state.platform->list_monitors();
  if (!monitors) return std::unexpected(platform_refusal(monitors.error()));
  const auto display = pick_display(*monitors, std::nullopt, *window);
  if (!display) return refuse("failed", "No display was found.");
  const platform::DeskRect area = display_rect(*display);

  platform::DeskPoint place;
  // A shift in pixels wins over x and y, which are on the grid. A missing part counts as 0: dx 40
  // alone takes a window at 100, 200 to 140, 200. The sum saturates rather than wrapping round.
  if (move.dx || move.dy) {
    place = {saturating_add(window->rect.x, move.dx.value_or(0)), saturating_add(window->rect.y, move.dy.value_or(0))};
  } else {
    if (move.x > 1000 || move.y > 1000) return refuse("invalid", kPlaceText);
    auto mapped = grid_to_pixel(area, move.x, move.y);
    if (!mapped) return refuse("invalid", kPlaceText);
    place = *mapped;
  }
  int32_t width = window->rect.width;
  int32_t height = window->rect.height;
  if (move.width && move.height) {
    if (*move.width < 1 || *move.width > 1000 || *move.height < 1 || *move.height > 1000) {
      return refuse("invalid", kPlaceText);
    }
    // Widened to 64 bits before the product; 500 on a display 1920 wide gives 960 pixels.
    width = static_cast<int32_t>(static_cast<uint64_t>(*move.width) * std::max(area.width, 0) / 1000);
    height = static_cast<int32_t>(static_cast<uint64_t>(*move.height) * std::max(area.height, 0) / 1000);
  }
  // Applies to the window's current size too, not only to a given one. A width of 50 on a 1920
  // wide display is 96 pixels and becomes 120.
  width = std::max(width, 120);
  height = std::max(height, 80);

  if (!confirmed && !session.autonomous) return std::unexpected(with_app("needs_confirmation", kSupervisedText, *window));
  if (auto stopped = stopped_refusal(state)) return std::unexpected(*stopped);
  if (auto moved = state.platform->move_window(*window, place.x, place.y, width, height); !moved) {
    return std::unexpected(platform_refusal(moved.error()));
  }
  state.platform->sleep(kSettle);
  auto after = listed_window(state, window->handle);
  if (!after) return std::unexpected(after.error());
  // A window no longer listed after the move falls back to its old rectangle and so counts as
  // unchanged.
  const platform::DeskRect now = *after ? (*after)->rect : window->rect;
  const bool changed = !(now == window->rect);
  const bool near = abs_diff(now.x, place.x) <= 16 && abs_diff(now.y, place.y) <= 16 &&
                    abs_diff(now.width, width) <= 16 && abs_diff(now.height, height) <= 16;
  const std::string label = app_label(app_info_of(*window));
  // Refused only when nothing changed and the window is not already within 16 pixels of the
  // request. Asking for the place it has therefore succeeds, and a window that ended up elsewhere
  // counts as moved, with its measured size reported below.
  if (!changed && !near) {
    return std::unexpected(with_app(
        "failed", label + " did not move. A window that fills the screen or has a fixed place cannot be moved this way.",
        *window));
  }
  const auto corner = pixel_to_grid(area, now.x, now.y);
  const uint32_t gx = corner ? corner->x : move.x;
  const uint32_t gy = corner ? corner->y : move.y;
  // A span under 2 becomes 1, which keeps the divisions below off zero. A window 960 wide on a
  // 1920 wide display reports 500.
  const int64_t span_w = area.width < 2 ? 1 : area.width;
  const int64_t span_h = area.height < 2 ? 1 : area.height;
  const int64_t gw = static_cast<int64_t>(now.width) * 1000 / span_w;
  const int64_t gh = static_cast<int64_t>(now.height) * 1000 / span_h;
  record_performed(state, session, *window, false, false);
  return action_done("Moved " + label + " to " + std::to_string(gx) + ", " + std::to_string(gy) + ". It is " +
                         std::to_string(gw) + " by " + std::to_string(gh) + " on the 0 to 1000 grid now.",
                     *window);
}

}  // namespace velto::computer
