// Before the built-in engine loads a model, the other local model servers on
// this machine (ComfyUI, Ollama) are asked to give their graphics memory
// back. Asking them is the backends' work, a floor above the engine: the
// application connects it here at start-up. Unconnected (a program or test
// that links only the engine), nothing is asked.
#pragma once

#include "engine/members.h"

namespace velto::engine {

// The one asking step. Filled by the application at start-up with the
// backends' memory release; a plain function, so it holds no state.
using MemoryHandoff = void (*)(EngineMembers state);
void set_memory_handoff(MemoryHandoff handoff);

// Runs the connected step, if any. Blocking (short HTTP requests).
void hand_off_memory(EngineMembers state);

}  // namespace velto::engine
