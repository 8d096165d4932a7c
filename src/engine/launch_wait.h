// spawn_engine_and_wait: starts the engine program with a prepared argument
// list, records it in the engine slot and waits until it answers /health (a
// pass every 300 ms), dies, runs out of its health budget or is stopped on
// request. After the ended, other-server and budget exits nothing of this
// launch runs and the slot is empty.
//
// The engine gets the process's engine key in LLAMA_API_KEY only; the key
// never appears in the logged command line.
//
// engine_child_command builds the command both engine kinds start with.
// Blocking; runs on a blocking worker thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/launch_outcome.h"
#include "process/child_command.h"
#include "engine/members.h"


namespace velto::engine {

LaunchOutcome spawn_engine_and_wait(engine::EngineMembers state, const std::filesystem::path& program,
                                    const std::vector<std::string>& args,
                                    const std::string& model_path, uint16_t port,
                                    std::optional<uint32_t> ctx, bool auto_layers, bool cpu_only,
                                    const std::optional<std::filesystem::path>& backend_dir);

// Program, key, arguments, null stdin/stdout, piped stderr, GPU visibility
// from the stored selection, working folder from the backend folder.
process::ChildCommand engine_child_command(engine::EngineMembers state,
                                           const std::filesystem::path& program,
                                           const std::vector<std::string>& args,
                                           const std::optional<std::filesystem::path>& backend_dir);

// The health budget of a model in seconds; a budget set for tests (in whole
// seconds) replaces the size rule.
uint64_t health_budget_seconds(const std::string& model_path);
void set_health_budget_override(std::optional<uint64_t> seconds);

// The pause before a retry (1.5 s).
std::chrono::milliseconds retry_pause();

}  // namespace velto::engine
