// run_action: one input action of the agent, checked against the session,
// the stop and pause flags, the last screenshot, the window in front, its
// approval and the guards, then planned and run step by step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "computer/action.h"
#include "computer/action_plan.h"
#include "computer/computer_error.h"
#include "computer/computer_state.h"

namespace velto::computer {

// A pointer action aimed at one of the program's own windows: its points in
// pixels, whether an own window is there now, and whether a point lay where
// an own window showed in the last screenshot.
struct OwnWindowHit {
  std::vector<platform::DeskPoint> points;
  bool now = false;
  bool screenshot = false;
};

struct ActionRefusal {
  ComputerError error;
  std::optional<OwnWindowHit> own_window;
};

template <typename T>
using ActionResult = std::expected<T, ActionRefusal>;

inline std::unexpected<ActionRefusal> refuse_action(ComputerError error) {
  return std::unexpected(ActionRefusal{std::move(error), std::nullopt});
}

inline std::unexpected<ActionRefusal> refuse_action(std::string code, std::string message) {
  return refuse_action(ComputerError{std::move(code), std::move(message), std::nullopt, false, std::nullopt});
}

// The reply members of a performed action (ok is added by the reply).
nlohmann::json action_done(const std::string& performed, const std::optional<platform::WindowFacts>& target);

// Holds the session lock for the whole run.
ActionResult<nlohmann::json> run_action(ComputerState& state, const std::string& session_id,
                                        const ActionRequest& request);

// The top-level window under a pixel; the status glow is looked through.
core::Result<std::optional<platform::WindowFacts>> window_under_point(ComputerState& state, int32_t px, int32_t py);

ActionResult<ActionPlan> plan_action(ComputerState& state, ComputerSession& session, const ActionRequest& request,
                                     const platform::WindowFacts& front);

enum class RunOutcome { kCompleted, kOtherWindow, kCutShort };

Refusable<RunOutcome> execute_plan(ComputerState& state, ComputerSession& session,
                                   const platform::WindowFacts& target, const std::vector<InputStep>& steps);

// Wording of a performed run.
std::string performed_reply(ComputerState& state, RunOutcome outcome, const std::string& performed,
                            const platform::WindowFacts& target);

// After a performed run: a once approval used up, the baselines and the
// last window recorded.
void record_performed(ComputerState& state, ComputerSession& session, const platform::WindowFacts& target,
                      bool use_up_once, bool set_last_window);

// Pauses computer control and answers the refusal the pause gives.
std::optional<ComputerError> pause_and_refuse(ComputerState& state);

// Whether the pixel lies in the rectangle (positive size, saturating sums).
bool point_in_area(const platform::DeskPoint& point, const platform::DeskRect& area);

inline constexpr uint64_t kLongestWaitMs = 10'000;
inline constexpr double kPointerSlackPx = 40.0;

}  // namespace velto::computer
