// The window actions of the engine: bringing the agent's window back when one
// of the program's own windows is in front, a drag on a title bar as a window
// move, focus_window and move_window. Called with the session lock held.
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "computer/action.h"
#include "computer/computer_error.h"
#include "computer/computer_state.h"

namespace velto::computer {

Refusable<platform::WindowFacts> refocus_from_own_window(ComputerState& state, ComputerSession& session,
                                                         const ActionRequest& request);

struct PixelShift {
  int32_t dx = 0;
  int32_t dy = 0;
};

// The shift when the drag starts on the title bar of the window in front.
Refusable<std::optional<PixelShift>> titlebar_drag(ComputerState& state, ComputerSession& session,
                                                   const ActionRequest& request, const platform::WindowFacts& front);

Refusable<nlohmann::json> focus_window_run(ComputerState& state, ComputerSession& session, uint64_t window_id,
                                           bool confirmed);
Refusable<nlohmann::json> move_window_run(ComputerState& state, ComputerSession& session,
                                          const MoveWindowAction& move, bool confirmed);

inline constexpr const char* kSupervisedText = "This session is supervised. The user confirms each action.";

}  // namespace velto::computer
