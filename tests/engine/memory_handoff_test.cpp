// The engine's memory hand-off seam: unconnected (a program that links only
// the engine) it asks nothing; connected, it runs the connected step with the
// members it was given.
#include <gtest/gtest.h>

#include "app/app_state.h"
#include "engine/memory_handoff.h"

namespace velto::engine {
namespace {

std::atomic<int> calls{0};
std::string seen_ollama;

void recording_handoff(EngineMembers state) {
  ++calls;
  seen_ollama = state.ollama_base.snapshot();
}

TEST(MemoryHandoff, UnconnectedAsksNothingAndConnectedRunsWithTheGivenMembers) {
  app::AppStateInit init;
  init.ollama_base = "http://127.0.0.1:9";
  app::AppState state(init);

  set_memory_handoff(nullptr);
  hand_off_memory(state);
  EXPECT_EQ(calls.load(), 0);

  set_memory_handoff(&recording_handoff);
  hand_off_memory(state);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(seen_ollama, "http://127.0.0.1:9");
  set_memory_handoff(nullptr);
}

}  // namespace
}  // namespace velto::engine
