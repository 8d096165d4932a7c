// The user-activity watch: a key the person at the keyboard pressed, or a
// pointer moved more than 40 pixels from where the agent left it, pauses an
// autonomous session.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "computer/computer_error.h"
#include "computer/computer_state.h"

namespace velto::computer {

// With the session lock held: nothing, or the refusal of the pause it began.
std::optional<ComputerError> watch_check(ComputerState& state, ComputerSession& session);

// computer_watch: checks only an autonomous, running session whose lock is
// free at once; answers {paused}.
nlohmann::json computer_watch(ComputerState& state);

}  // namespace velto::computer
