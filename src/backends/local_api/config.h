// What one run of the local API server holds, fixed when it starts.
//
//   Upstream          one backend address: the lane it serves ("kh", "ollama",
//                     "lmstudio"; any other text is kept and ignored) and its
//                     OpenAI-style base URL, version path included. Read from
//                     {"lane_prefix", "base"} or ["kh", "http://.../v1"].
//   LocalApiConfig    token (trimmed, never empty), upstreams in the caller's
//                     order, CORS origins (trimmed, empty ones dropped), port
//                     and lan as asked. Read-only once built.
//   default_upstreams the engine, Ollama and LM Studio at their usual ports
//   normalize_cors_origins  trims each entry and drops the empty ones
//
// Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/command_args.h"

namespace velto::backends::local_api {

inline constexpr uint16_t kDefaultLocalApiPort = 8129;

struct Upstream {
  std::string lane_prefix;
  std::string base;
};

struct LocalApiConfig {
  std::string token;
  std::vector<Upstream> upstreams;
  std::vector<std::string> cors_origins;
  uint16_t port = kDefaultLocalApiPort;
  bool lan = false;
};

std::vector<Upstream> default_upstreams();
std::vector<std::string> normalize_cors_origins(const std::vector<std::string>& origins);

}  // namespace velto::backends::local_api

namespace velto::core {

template <>
struct ArgReader<backends::local_api::Upstream> {
  static ReadResult<backends::local_api::Upstream> read(const nlohmann::json& v);
};

}  // namespace velto::core
