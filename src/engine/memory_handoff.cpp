/*
 * Keeps the step in an atomic pointer, loaded once per call so the null check and call agree.
 */
#include "engine/memory_handoff.h"

#include <atomic>

namespace velto::engine {
namespace {

std::atomic<MemoryHandoff> connected{nullptr};

}  // namespace

void set_memory_handoff(MemoryHandoff handoff) { connected.store(handoff); }

void hand_off_memory(EngineMembers state) {
  if (MemoryHandoff handoff = connected.load()) handoff(state);
}

}  // namespace velto::engine
