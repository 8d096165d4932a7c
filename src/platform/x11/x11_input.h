// Input through XTest on the worker's X connection: pointer moves, buttons,
// wheel notches, modifier keys, named keys and text. Called only on the
// computer control worker thread.
#pragma once

#include "core/result.h"
#include "platform/input_step.h"

struct _XDisplay;

namespace velto::platform::x11 {

core::Status inject_input(_XDisplay* display, const InputStep& step);

// Left and right button up, then Control_L, Shift_L, Alt_L and Super_L up;
// failures are ignored.
void release_held_inputs(_XDisplay* display);

}  // namespace velto::platform::x11
