#include "computer/action_engine.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "computer/activity_watch.h"
#include "computer/grid.h"
#include "computer/guards.h"
#include "computer/interface_tree.h"
#include "computer/offlimits.h"
#include "computer/records_json.h"
#include "computer/session_ops.h"
#include "computer/stop_control.h"
#include "computer/text_rules.h"
#include "computer/window_actions.h"
#include "core/lossy_utf8.h"

namespace velto::computer {

using platform::DeskPoint;
using platform::WindowFacts;
namespace step = platform::step;

namespace {

constexpr const char* kOwnWindowText = "Velto AI does not control its own window.";
constexpr const char* kUnknownWindowText =
    "Velto AI cannot tell which window this point belongs to. It needs your confirmation.";
constexpr const char* kFocusUnknownReason =
    "Velto AI could not check which field has the focus, so it cannot rule out a password field.";
constexpr const char* kTypePasswordText =
    "A password field has the focus. Velto AI does not type into password fields. Ask the user to type the "
    "password themselves and to say when they are done.";
constexpr const char* kKeyPasswordText =
    "A password field has the focus. Velto AI does not type or paste into password fields. Ask the user to type "
    "the password themselves and to say when they are done.";
constexpr const char* kFocusLostText =
    "The text moved the focus and Velto AI could not check which field has it now, so the rest was not typed. "
    "Take a new screenshot and go on from there.";
constexpr const char* kFocusPasswordText =
    "The text moved the focus into a password field, so Velto AI stopped typing there. Velto AI does not type "
    "into password fields. Ask the user to type the password themselves and to say when they are done.";
constexpr const char* kCoordinatesText = "Coordinates must be between 0 and 1000 on both axes.";

ComputerError with_app(std::string code, std::string message, const WindowFacts& window, bool sensitive = false) {
  return ComputerError{std::move(code), std::move(message), app_info_of(window), sensitive, std::nullopt};
}

std::string label_of(const WindowFacts& window) { return app_label(app_info_of(window)); }

std::string grid_text(uint32_t x, uint32_t y) { return std::to_string(x) + ", " + std::to_string(y); }

bool is_glow(const WindowFacts& window) { return window.is_self && window.title == kStatusWindowTitle; }

// ---- wait ------------------------------------------------------------------

Refusable<nlohmann::json> run_wait(ComputerState& state, uint64_t requested) {
  const uint64_t total = std::min(requested, kLongestWaitMs);
  uint64_t left = total;
  while (left > 0) {
    if (auto stopped = stopped_refusal(state)) return std::unexpected(*stopped);
    if (state.paused.load()) return std::unexpected(paused_refusal());
    const uint64_t slice = std::min<uint64_t>(left, 50);
    state.platform->sleep(std::chrono::milliseconds(slice));
    left -= slice;
  }
  if (auto stopped = stopped_refusal(state)) return std::unexpected(*stopped);
  return action_done("Waited " + std::to_string(total) + " ms.", std::nullopt);
}

// ---- pointer actions -------------------------------------------------------

Refusable<DeskPoint> map_point(ComputerState& state, const ComputerSession& session, const ActionRequest& request,
                               const WindowFacts& front, GridPoint point) {
  auto display = check_frame(state, session, request.frame_id, front.handle);
  if (!display) return std::unexpected(display.error());
  if (point.x > 1000 || point.y > 1000) return refuse("invalid", kCoordinatesText);
  auto pixel = grid_to_pixel(display_rect(*display), point.x, point.y);
  if (!pixel) return refuse("invalid", pixel.error().message);
  return *pixel;
}

std::optional<ComputerError> check_point_window(ComputerState& state, const ComputerSession& session,
                                                const WindowFacts& front, DeskPoint at, bool confirmed) {
  auto under = window_under_point(state, at.x, at.y);
  if (!under) return platform_refusal(under.error());
  if (!*under) {
    if (confirmed) return std::nullopt;
    return with_app("needs_confirmation", kUnknownWindowText, front, true);
  }
  if ((*under)->handle == front.handle) return std::nullopt;
  return check_app(state, session, *under);
}

bool in_own_areas(const ComputerSession& session, const std::vector<DeskPoint>& points) {
  if (!session.last_frame) return false;
  for (const auto& point : points) {
    for (const auto& area : session.last_frame->own_areas) {
      if (point_in_area(point, area)) return true;
    }
  }
  return false;
}

ActionResult<ActionPlan> plan_pointer(ComputerState& state, ComputerSession& session, const ActionRequest& request,
                                      const WindowFacts& front) {
  const Action& action = request.action;
  std::vector<GridPoint> grid;
  std::optional<ScrollAction> scroll;
  switch (action.type) {
    case ActionType::kDrag: {
      const auto& drag = action.as<DragAction>();
      grid = {{drag.x, drag.y}, {drag.to_x, drag.to_y}};
      break;
    }
    case ActionType::kScroll:
      scroll = action.as<ScrollAction>();
      if (scroll->x && scroll->y) grid = {{*scroll->x, *scroll->y}};
      break;
    default: {
      const auto& point = action.as<PointAction>();
      grid = {{point.x, point.y}};
    }
  }

  // 1-2: the points in pixels; a failed mapping comes back in the checks below.
  std::vector<DeskPoint> pixels;
  const bool pointer_scroll = scroll && !scroll->x && !scroll->y;
  if (pointer_scroll) {
    if (auto at = state.platform->pointer_position()) pixels.push_back(*at);
  } else if (!grid.empty()) {
    for (const auto& point : grid) {
      auto pixel = map_point(state, session, request, front, point);
      if (!pixel) {
        pixels.clear();
        break;
      }
      pixels.push_back(*pixel);
    }
  }

  // 3-4: the program's own windows.
  const bool in_last_screenshot = in_own_areas(session, pixels);
  for (const auto& pixel : pixels) {
    auto under = window_under_point(state, pixel.x, pixel.y);
    if (!under) return refuse_action(platform_refusal(under.error()));
    if (*under && (*under)->is_self) {
      return std::unexpected(ActionRefusal{ComputerError{"blocked", kOwnWindowText, std::nullopt, false, std::nullopt},
                                           OwnWindowHit{pixels, true, in_last_screenshot}});
    }
  }
  if (in_last_screenshot) {
    return std::unexpected(ActionRefusal{ComputerError{"blocked", kOwnWindowText, std::nullopt, false, std::nullopt},
                                         OwnWindowHit{pixels, false, true}});
  }

  // 5: scroll amounts.
  if (scroll) {
    scroll->dx = std::clamp(scroll->dx, -30, 30);
    scroll->dy = std::clamp(scroll->dy, -30, 30);
    if (scroll->dx == 0 && scroll->dy == 0) return refuse_action("invalid", "Scroll needs dx or dy other than zero.");
    if (scroll->x.has_value() != scroll->y.has_value()) {
      return refuse_action("invalid", "Scroll needs both x and y, or neither.");
    }
  }

  // 6: every point checked again, with the window under it.
  std::vector<DeskPoint> checked;
  if (pointer_scroll) {
    auto at = state.platform->pointer_position();
    if (!at) return refuse_action(platform_refusal(at.error()));
    if (auto refusal = check_point_window(state, session, front, *at, request.confirmed)) return refuse_action(*refusal);
  } else {
    for (const auto& point : grid) {
      auto pixel = map_point(state, session, request, front, point);
      if (!pixel) return refuse_action(pixel.error());
      if (auto refusal = check_point_window(state, session, front, *pixel, request.confirmed)) {
        return refuse_action(*refusal);
      }
      checked.push_back(*pixel);
    }
  }

  // 7-8: the click-target rule and the plan.
  ActionPlan plan;
  plan.app = label_of(front);
  const std::string in_app = " in " + plan.app + ".";
  platform::DeskPlatform& desk = *state.platform;
  switch (action.type) {
    case ActionType::kClick: {
      const auto& point = action.as<PointAction>();
      plan.confirmation_reason = click_target_reason(desk, checked[0].x, checked[0].y, request.confirmed, false);
      plan.steps = click_steps(checked[0], platform::MouseButton::kLeft);
      plan.performed = "Clicked at " + grid_text(point.x, point.y) + in_app;
      break;
    }
    case ActionType::kDoubleClick: {
      const auto& point = action.as<PointAction>();
      plan.confirmation_reason = click_target_reason(desk, checked[0].x, checked[0].y, request.confirmed, true);
      plan.steps = double_click_steps(checked[0]);
      plan.performed = "Double clicked at " + grid_text(point.x, point.y) + in_app;
      break;
    }
    case ActionType::kRightClick: {
      const auto& point = action.as<PointAction>();
      plan.steps = click_steps(checked[0], platform::MouseButton::kRight);
      plan.performed = "Right clicked at " + grid_text(point.x, point.y) + in_app;
      break;
    }
    case ActionType::kMove: {
      const auto& point = action.as<PointAction>();
      plan.steps.push_back(InputStep{step::MoveTo{checked[0].x, checked[0].y}});
      plan.performed = "Moved the pointer to " + grid_text(point.x, point.y) + ".";
      break;
    }
    case ActionType::kDrag: {
      const auto& drag = action.as<DragAction>();
      plan.confirmation_reason = click_target_reason(desk, checked[1].x, checked[1].y, request.confirmed, false);
      plan.steps = drag_steps(checked[0], checked[1]);
      plan.performed =
          "Dragged from " + grid_text(drag.x, drag.y) + " to " + grid_text(drag.to_x, drag.to_y) + in_app;
      break;
    }
    default: {
      plan.steps = scroll_steps(checked.empty() ? std::nullopt : std::optional<DeskPoint>(checked[0]), scroll->dx,
                                scroll->dy);
      plan.performed = "Scrolled by " + std::to_string(scroll->dx) + ", " + std::to_string(scroll->dy) + in_app;
    }
  }
  return plan;
}

// ---- typing and keys -------------------------------------------------------

ActionResult<ActionPlan> plan_type(ComputerState& state, const ActionRequest& request, const WindowFacts& front) {
  const std::vector<char32_t> points = process::lossy_code_points(request.action.as<TypeAction>().text);
  const std::u32string text(points.begin(), points.end());
  if (text.empty()) return refuse_action("invalid", "There is no text to type.");
  if (text.size() > 4000) {
    return refuse_action("invalid", "The text is too long. Type at most 4000 characters at a time.");
  }
  if (text.find(U'\0') != std::u32string::npos) {
    return refuse_action("invalid", "The text contains a character that cannot be typed.");
  }
  auto focus = state.platform->focused_element();
  if (focus && focus->password) return refuse_action(with_app("password_field", kTypePasswordText, front));
  ActionPlan plan;
  plan.app = label_of(front);
  if (!request.confirmed) {
    plan.confirmation_reason =
        focus ? text_reason(text, *focus) : std::optional<std::string>(kFocusUnknownReason);
  }
  plan.steps = typing_steps(text);
  plan.performed = "Typed " + std::to_string(text.size()) + " characters in " + plan.app + ".";
  return plan;
}

ActionResult<ActionPlan> plan_key(ComputerState& state, const ActionRequest& request, const WindowFacts& front) {
  const auto& key = request.action.as<KeyAction>();
  auto chord = parse_chord(key.keys);
  if (!chord) return refuse_action("invalid", chord.error().message);
  if (*chord == state.stop_chord) {
    return refuse_action("invalid", "That chord is the stop shortcut of computer control and belongs to the user.");
  }
  if (*chord == state.pause_chord) {
    return refuse_action("invalid", "That chord is the pause shortcut of computer control and belongs to the user.");
  }
  const auto kind = state.platform->platform_kind();
  if (is_ctrl_alt_delete(*chord)) return refuse_action("blocked", std::string(block_reason_message(BlockReason::kSystemDialog)));
  if (session_ending_chord(kind, *chord)) return refuse_action("blocked", std::string(kSessionEndingText));
  if (auto launcher = dangerous_chord(kind, *chord)) {
    return refuse_action("blocked", *launcher + " " + std::string(kLauncherText) +
                                         " Work in a window that is already open, or ask the user to open the app.");
  }
  auto focus = state.platform->focused_element();
  if (focus && focus->password && types_text(*chord)) {
    return refuse_action(with_app("password_field", kKeyPasswordText, front));
  }
  const uint32_t repeat = !key.repeat || *key.repeat == 0 ? 1 : std::min<uint32_t>(*key.repeat, 20);
  ActionPlan plan;
  plan.app = label_of(front);
  if (!request.confirmed) {
    plan.confirmation_reason = key_reason(kind, *chord, focus ? std::optional(*focus) : std::nullopt);
    if (!plan.confirmation_reason) plan.confirmation_reason = access_key_reason(kind, *chord);
  }
  plan.steps = key_steps(chord->modifiers, chord->key, repeat);
  plan.performed = "Pressed " + trim_unicode(key.keys) + " in " + plan.app + ".";
  return plan;
}

// ---- the run ---------------------------------------------------------------

ActionResult<nlohmann::json> run_locked(ComputerState& state, const std::string& session_id,
                                        const ActionRequest& request) {
  auto found = require_session(state, session_id);
  if (!found) return refuse_action(found.error());
  ComputerSession& session = **found;
  if (auto stopped = stopped_refusal(state)) return refuse_action(*stopped);
  if (state.paused.load()) return refuse_action(paused_refusal());
  if (request.action.type == ActionType::kWait) {
    auto waited = run_wait(state, request.action.as<WaitAction>().ms);
    if (!waited) return refuse_action(waited.error());
    return *waited;
  }
  platform::DeskPlatform& desk = *state.platform;
  if (auto ready = desk.check_input(); !ready) return refuse_action(platform_refusal(ready.error()));
  if (request.confirmed) {
    session.clear_baselines();
  } else if (session.autonomous) {
    if (auto refusal = watch_check(state, session)) return refuse_action(*refusal);
  }
  auto front_read = desk.foreground_window();
  if (!front_read) return refuse_action(platform_refusal(front_read.error()));
  std::optional<WindowFacts> front = *front_read;

  const auto lift = [](Refusable<nlohmann::json> done) -> ActionResult<nlohmann::json> {
    if (!done) return refuse_action(done.error());
    return *done;
  };
  if (request.action.type == ActionType::kFocusWindow) {
    return lift(focus_window_run(state, session, request.action.as<FocusWindowAction>().window_id, request.confirmed));
  }
  if (request.action.type == ActionType::kMoveWindow) {
    return lift(move_window_run(state, session, request.action.as<MoveWindowAction>(), request.confirmed));
  }
  if (front && front->is_self) {
    auto back = refocus_from_own_window(state, session, request);
    if (!back) return refuse_action(back.error());
    front = *back;
  }
  if (auto refusal = check_app(state, session, front)) return refuse_action(*refusal);
  const WindowFacts& target = *front;

  if (request.action.type == ActionType::kDrag) {
    auto shift = titlebar_drag(state, session, request, target);
    if (!shift) return refuse_action(shift.error());
    if (*shift) {
      MoveWindowAction move;
      move.window_id = target.handle;
      move.dx = (*shift)->dx;
      move.dy = (*shift)->dy;
      return lift(move_window_run(state, session, move, request.confirmed));
    }
  }

  ActionResult<ActionPlan> planned = [&]() -> ActionResult<ActionPlan> {
    switch (request.action.type) {
      case ActionType::kType: return plan_type(state, request, target);
      case ActionType::kKey: return plan_key(state, request, target);
      default: return plan_pointer(state, session, request, target);
    }
  }();
  if (!planned) return std::unexpected(planned.error());
  const ActionPlan& plan = *planned;

  if (!request.confirmed) {
    if (plan.confirmation_reason) {
      return refuse_action(
          with_app("needs_confirmation", *plan.confirmation_reason + " It needs your confirmation.", target, true));
    }
    if (!session.autonomous) return refuse_action(with_app("needs_confirmation", kSupervisedText, target));
  }

  auto outcome = execute_plan(state, session, target, plan.steps);
  if (!outcome) return refuse_action(outcome.error());
  const std::string text = performed_reply(state, *outcome, plan.performed, target);
  record_performed(state, session, target, true, true);
  return action_done(text, target);
}

}  // namespace

nlohmann::json action_done(const std::string& performed, const std::optional<WindowFacts>& target) {
  if (!target) return {{"performed", performed}, {"app", nullptr}, {"windowTitle", nullptr}};
  return {{"performed", performed}, {"app", app_info_json(app_info_of(*target))}, {"windowTitle", target->title}};
}

bool point_in_area(const DeskPoint& point, const platform::DeskRect& area) {
  if (area.width <= 0 || area.height <= 0) return false;
  return point.x >= area.x && point.x < saturating_add(area.x, area.width) && point.y >= area.y &&
         point.y < saturating_add(area.y, area.height);
}

core::Result<std::optional<WindowFacts>> window_under_point(ComputerState& state, int32_t px, int32_t py) {
  auto under = state.platform->window_at(px, py);
  if (!under || !*under || !is_glow(**under)) return under;
  auto windows = app_windows(*state.platform);
  if (!windows) return std::unexpected(windows.error());
  for (const auto& window : *windows) {
    if (point_in_area({px, py}, window.rect)) return std::optional<WindowFacts>(window);
  }
  return std::optional<WindowFacts>();
}

ActionResult<ActionPlan> plan_action(ComputerState& state, ComputerSession& session, const ActionRequest& request,
                                     const WindowFacts& front) {
  switch (request.action.type) {
    case ActionType::kType: return plan_type(state, request, front);
    case ActionType::kKey: return plan_key(state, request, front);
    default: return plan_pointer(state, session, request, front);
  }
}

std::optional<ComputerError> pause_and_refuse(ComputerState& state) {
  pause_computer_control(state);
  if (auto stopped = stopped_refusal(state)) return stopped;
  if (state.paused.load()) return paused_refusal();
  return std::nullopt;
}

Refusable<RunOutcome> execute_plan(ComputerState& state, ComputerSession& session, const WindowFacts& target,
                                   const std::vector<InputStep>& steps) {
  platform::DeskPlatform& desk = *state.platform;
  const std::optional<uint64_t> run_keys = session.autonomous ? desk.key_presses() : std::nullopt;
  bool sent_any = false;    // any input step, pointer moves included
  bool sent_press = false;  // an input step other than a pointer move
  std::optional<DeskPoint> last_move;

  const auto finish = [&](Refusable<RunOutcome> answer) -> Refusable<RunOutcome> {
    if (sent_any && !(answer && *answer == RunOutcome::kCompleted)) desk.release_inputs();
    return answer;
  };
  const auto only_releases_left = [&](size_t from) {
    for (size_t i = from; i < steps.size(); ++i) {
      const auto& kind = steps[i].kind;
      if (std::holds_alternative<step::Sleep>(kind)) continue;
      if (const auto* b = std::get_if<step::Button>(&kind); b && !b->down) continue;
      if (const auto* k = std::get_if<step::Key>(&kind); k && !k->down) continue;
      return false;
    }
    return true;
  };

  for (size_t index = 0; index < steps.size(); ++index) {
    const InputStep& current = steps[index];
    if (const auto* pause = std::get_if<step::Sleep>(&current.kind)) {
      desk.sleep(std::chrono::milliseconds(pause->ms));
      continue;
    }
    if (std::holds_alternative<step::CheckFocus>(current.kind)) {
      desk.sleep(std::chrono::milliseconds(60));
      auto focus = desk.focused_element();
      if (!focus) return finish(std::unexpected(with_app("failed", kFocusLostText, target)));
      if (focus->password) return finish(std::unexpected(with_app("password_field", kFocusPasswordText, target)));
      continue;
    }
    if (auto stopped = stopped_refusal(state)) return finish(std::unexpected(*stopped));
    if (state.paused.load()) return finish(std::unexpected(paused_refusal()));

    auto front = desk.foreground_window();
    if (!front) return finish(std::unexpected(platform_refusal(front.error())));
    if (!*front || (*front)->handle != target.handle || (*front)->key != target.key) {
      ComputerError refusal = check_app(state, session, *front).value_or(ComputerError{
          "stale_frame", "Another window came to the front just before the action. Take a new screenshot first.",
          std::nullopt, false, std::nullopt});
      if (!sent_press) return finish(std::unexpected(std::move(refusal)));
      if (only_releases_left(index)) return finish(RunOutcome::kOtherWindow);
      if (refusal.code == "stale_frame") return finish(RunOutcome::kCutShort);
      refusal.message = "The first part of the action was already sent, the rest was not. " + refusal.message;
      return finish(std::unexpected(std::move(refusal)));
    }
    if (session.autonomous) {
      const auto keys = desk.key_presses();
      if (keys && run_keys && *keys != *run_keys) {
        return finish(std::unexpected(pause_and_refuse(state).value_or(paused_refusal())));
      }
    }
    if (last_move) {
      if (auto at = desk.pointer_position()) {
        const double dx = static_cast<double>(at->x) - last_move->x;
        const double dy = static_cast<double>(at->y) - last_move->y;
        if (std::sqrt(dx * dx + dy * dy) > kPointerSlackPx) {
          return finish(std::unexpected(pause_and_refuse(state).value_or(paused_refusal())));
        }
      }
    }
    if (auto sent = desk.send_input(current); !sent) return finish(std::unexpected(platform_refusal(sent.error())));
    sent_any = true;
    if (const auto* move = std::get_if<step::MoveTo>(&current.kind)) {
      last_move = DeskPoint{move->x, move->y};
    } else {
      sent_press = true;
    }
  }
  return finish(RunOutcome::kCompleted);
}

std::string performed_reply(ComputerState& state, RunOutcome outcome, const std::string& performed,
                            const WindowFacts& target) {
  switch (outcome) {
    case RunOutcome::kCompleted: return performed;
    case RunOutcome::kCutShort:
      return "Only the first part of this ran: " + performed +
             " Another window came to the front in the middle, and the rest was not sent. Take a new screenshot to "
             "see what arrived before you do anything again.";
    case RunOutcome::kOtherWindow: break;
  }
  const std::string ending = " in " + label_of(target) + ".";
  auto now = state.platform->foreground_window();
  if (now && *now && !(*now)->is_self && performed.ends_with(ending)) {
    return performed.substr(0, performed.size() - ending.size()) + " in " + label_of(**now) +
           ", which came to the front with it. This ran. Do not do it again.";
  }
  return performed + " Another window came to the front with it. This ran. Do not do it again.";
}

void record_performed(ComputerState& state, ComputerSession& session, const WindowFacts& target, bool use_up_once,
                      bool set_last_window) {
  if (use_up_once) {
    const auto it = session.allowed_apps.find(lower_unicode(target.key));
    if (it != session.allowed_apps.end() && it->second == AppScope::kOnce) session.allowed_apps.erase(it);
  }
  auto at = state.platform->pointer_position();
  session.pointer_baseline = at ? std::optional<DeskPoint>(*at) : std::nullopt;
  const auto keys = state.platform->key_presses();
  session.key_baseline = KeyBaseline{keys.has_value(), keys.value_or(0)};
  if (set_last_window) session.last_window = target.handle;
}

ActionResult<nlohmann::json> run_action(ComputerState& state, const std::string& session_id,
                                        const ActionRequest& request) {
  std::lock_guard lock(state.session_mutex);
  auto answer = run_locked(state, session_id, request);
  if (!answer && (answer.error().error.code == "needs_approval" || answer.error().error.code == "needs_confirmation")) {
    if (state.session) state.session->clear_baselines();
  }
  return answer;
}

}  // namespace velto::computer
