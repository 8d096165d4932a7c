// The engine program's command line. Flags and values may come in any order,
// as "--flag value" or "--flag=value"; an unknown flag or a missing or bad
// value is an error with one clear sentence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "engine/model/context.h"
#include "engine/model/pooling.h"

namespace velto::engine_server {

struct ServerOptions {
  std::string model_path;
  std::string host = "127.0.0.1";
  uint16_t port = 8080;
  int64_t ctx_size = 0;  // 0: the model's training context, at most 8192
  int threads = 0;       // 0: physical cores
  int64_t batch_size = 512;
  bool mlock = false;
  bool no_mmap = false;
  bool embeddings = false;
  std::optional<Pooling> pooling;  // unset: the model file's own, else mean
  CacheType cache_k = CacheType::kF16;
  CacheType cache_v = CacheType::kF16;
  std::optional<std::string> mmproj;
  std::optional<std::string> slot_save_path;
  std::vector<std::string> warnings;  // printed once the log is set up
};

core::Result<ServerOptions> parse_options(const std::vector<std::string>& args);

}  // namespace velto::engine_server
