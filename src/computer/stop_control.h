// stop_computer_control: ends a computer-use session. Keeps the first reason
// given (0 user, 1 hotkey, 2 takeover), raises the stop flag, clears the pause
// and, on the first stop only, calls the control's stop listener (the one that
// emits "computer://stopped"). Safe from any thread.
#pragma once

#include "computer/computer_control.h"

namespace velto::computer {

void stop_computer_control(ComputerControl& control, int reason);

}  // namespace velto::computer
