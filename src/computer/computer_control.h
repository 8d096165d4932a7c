// The computer-use record held by AppState (see computer/computer_state.h).
#pragma once

#include "computer/computer_state.h"
