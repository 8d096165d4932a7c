/*
 * Builds the JSON for session, window, app and error records and picks the display a screenshot
 * refers to. The builders nest: a window entry and some refusals contain an app record, and
 * reply_json wraps a finished value or an error as the last step. In the views an absent value is
 * written as null so the member set stays fixed, while a refusal leaves out what it lacks.
 */
#include "computer/records_json.h"

#include "computer/grid.h"
#include "computer/stop_control.h"
#include "computer/text_rules.h"

namespace velto::computer {

namespace {
nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}
}  // namespace

nlohmann::json app_info_json(const AppInfo& app) {
  return {{"key", app.key}, {"name", app.name}, {"exe", optional_text(app.exe)},
          {"bundleId", optional_text(app.bundle_id)}};
}

AppInfo app_info_of(const platform::WindowFacts& window) {
  return AppInfo{window.key, window.name, window.exe, window.bundle_id};
}

std::string_view os_permission_text(OsPermission permission) {
  return permission == OsPermission::kAccessibility ? "accessibility" : "screen_recording";
}

nlohmann::json computer_error_json(const ComputerError& error) {
  nlohmann::json refusal = {{"code", error.code}, {"message", error.message}};
  // These members are added only when set, so a reader has to test whether they are present rather
  // than compare them with null or false.
  if (error.app) refusal["app"] = app_info_json(*error.app);
  if (error.sensitive) refusal["sensitive"] = true;
  if (error.permission) refusal["permission"] = os_permission_text(*error.permission);
  return {{"ok", false}, {"refusal", std::move(refusal)}};
}

nlohmann::json window_entry_json(const platform::WindowFacts& window, const Verdict& verdict, bool foreground) {
  return {{"id", window.handle},
          {"pid", window.pid},
          {"app", app_info_json(app_info_of(window))},
          {"title", window.title},
          {"className", window.class_name},
          {"rect", {{"x", window.rect.x}, {"y", window.rect.y}, {"width", window.rect.width},
                    {"height", window.rect.height}}},
          {"minimized", window.minimized},
          {"elevated", window.elevated ? nlohmann::json(*window.elevated) : nlohmann::json(nullptr)},
          {"isSelf", window.is_self},
          {"launcher", window.launcher},
          {"captureExcluded", window.capture_excluded},
          {"verdict", guard_verdict_text(verdict.verdict)},
          {"blockReason", verdict.reason ? nlohmann::json(block_reason_text(*verdict.reason))
                                         : nlohmann::json(nullptr)},
          {"foreground", foreground}};
}

nlohmann::json session_view_json(ComputerState& state) {
  if (!state.session) return nullptr;
  const ComputerSession& session = *state.session;
  nlohmann::json allowed = nlohmann::json::array();
  for (const auto& [key, scope] : session.allowed_apps) {  // std::map: byte order of keys
    allowed.push_back({{"key", key}, {"scope", app_scope_text(scope)}});
  }
  // The reason is fetched once and then tested, so the "stopped" member is either the text of that
  // reason or null while nothing is stopped.
  auto reason = current_stop_reason(state);
  return {{"id", session.id},
          {"chatId", session.chat_id},
          {"autonomous", session.autonomous},
          {"allowed", std::move(allowed)},
          {"stopped", reason ? nlohmann::json(stop_reason_text(*reason)) : nlohmann::json(nullptr)},
          {"paused", state.paused.load()},
          {"frameId", session.last_frame ? nlohmann::json(session.last_frame->frame_id)
                                         : nlohmann::json(nullptr)}};
}

nlohmann::json reply_json(const Refusable<nlohmann::json>& outcome) {
  if (!outcome) return computer_error_json(outcome.error());
  // A value that is not an object, null included, is wrapped first because members can only be
  // added to an object: 5 becomes {"value": 5, "ok": true}. Setting "ok" last also overwrites a
  // member of that name already in the value.
  nlohmann::json reply = outcome->is_object() ? *outcome : nlohmann::json{{"value", *outcome}};
  reply["ok"] = true;
  return reply;
}

platform::DeskRect display_rect(const platform::MonitorInfo& display) {
  return {display.x, display.y, static_cast<int32_t>(display.width), static_cast<int32_t>(display.height)};
}

// Tries the requested id, then the display that shares the largest area with the front window,
// then the primary display, then the first in the list. An id that matches no display is not an
// error but falls through to the next choice. The result is empty only when there are no displays.
std::optional<platform::MonitorInfo> pick_display(const std::vector<platform::MonitorInfo>& displays,
                                                  std::optional<uint32_t> requested,
                                                  const std::optional<platform::WindowFacts>& front) {
  if (requested) {
    for (const auto& display : displays) {
      if (display.id == *requested) return display;
    }
  }
  // A minimized front window or one of our own does not steer the choice, so the search goes on
  // with the primary display.
  if (front && !front->minimized && !front->is_self) {
    std::optional<platform::MonitorInfo> best;
    int64_t best_area = -1;
    for (const auto& display : displays) {
      auto overlap = rect_intersection(front->rect, display_rect(display));
      if (!overlap) continue;
      // The width is widened to 64 bits before the product, since 65536 × 65536 would not fit in
      // 32 bits.
      const int64_t area = int64_t{overlap->width} * overlap->height;
      // On a tie the later display wins: a window lying with 500 × 800 pixels on each of two
      // displays gives 400000 twice, and the second one replaces the first.
      if (area >= best_area) {
        best = display;
        best_area = area;
      }
    }
    if (best) return best;
  }
  for (const auto& display : displays) {
    if (display.primary) return display;
  }
  if (displays.empty()) return std::nullopt;
  return displays.front();
}

std::string app_label(const AppInfo& app) {
  std::string trimmed = trim_unicode(app.name);
  return trimmed.empty() ? app.key : trimmed;
}

}  // namespace velto::computer
