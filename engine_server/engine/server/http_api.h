// The engine's HTTP interface: health, model list, chat and text
// completions (whole or streamed as server-sent events), embeddings and slot
// save/restore, in the OpenAI shape and llama-server's slot routes.
//
// Every route but /health and /v1/models needs "Authorization: Bearer <key>"
// when a key is set (compared in constant time). Handlers never run
// inference themselves: they queue jobs on the EngineService and relay its
// events, so the HTTP threads stay free while a model generates.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/server/engine_service.h"
#include "engine/template/chat_template.h"
#include "net/http_server.h"

namespace velto::engine_server {

struct ApiState {
  std::string api_key;  // empty: no key needed
  bool embeddings_mode = false;
  std::string model_name;  // the model file's name, also the model id

  // Set once the model is loaded.
  void set_ready(std::shared_ptr<EngineService> engine, std::shared_ptr<ChatTemplate> chat_template);
  std::shared_ptr<EngineService> engine() const;
  std::shared_ptr<ChatTemplate> chat_template() const;

 private:
  mutable std::mutex lock_;
  std::shared_ptr<EngineService> engine_;
  std::shared_ptr<ChatTemplate> template_;
};

net::asio::awaitable<void> handle_api_request(net::HttpExchange& exchange, std::shared_ptr<ApiState> state);

// Constant-time comparison of two texts (their lengths are not secret).
bool equal_in_constant_time(std::string_view a, std::string_view b);

}  // namespace velto::engine_server
