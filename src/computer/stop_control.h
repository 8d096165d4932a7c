// stop_computer_control and pause_computer_control: safe from any thread;
// neither takes the session lock.
#pragma once

#include "computer/computer_state.h"

namespace velto::computer {

// Keeps the first reason, raises the stop flag, clears the pause and the
// window of the pause, and on the first stop only sends "computer://stopped".
void stop_computer_control(ComputerState& state, StopReason reason);

// Begins a pause when a session runs and control is not stopped; answers
// whether control is paused now.
bool pause_computer_control(ComputerState& state);

// None while not stopped; else the recorded reason, user when none.
std::optional<StopReason> current_stop_reason(ComputerState& state);

}  // namespace velto::computer
