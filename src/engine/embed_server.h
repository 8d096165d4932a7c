// The embeddings server: a second kh-llama-server with an embedding model, a
// fixed argument list, one port (default 8128), one attempt, no probe.
// Starts are serialised by their own lock; status and stop do not take it.
// Blocking; runs on a blocking worker thread.
#pragma once

#include "core/result.h"
#include "engine/members.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>


namespace velto::engine {

// The 15 arguments of the embeddings server.
std::vector<std::string> embed_args(const std::string& model_path, uint16_t port);

core::Result<nlohmann::json> start_embed_server(engine::EngineMembers state, const std::string& model_path,
                                                std::optional<uint16_t> port);

// The command body, with its task-failure text.
core::Result<nlohmann::json> start_bundled_embed(engine::EngineMembers state, const std::string& model_path,
                                                 std::optional<uint16_t> port);

}  // namespace velto::engine
