// EngineTuning: the user's engine settings sent with a start or switch, and
// how the command's `tuning` argument is read.
//
// The argument is an object (known members read by type, missing ones take
// their defaults, unknown ones ignored) or an array of at most 8 values in the
// member order below. A member of the wrong type (null included), a fraction,
// a negative ctx or a number outside its 32-bit range refuses the command with
// the argument reader's error text. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "core/command_args.h"

namespace velto::engine {

struct EngineTuning {
  uint32_t ctx = 8192;               // 0 also means 8192
  std::string flash_attn = "auto";   // "on", "off", anything else: the engine decides
  std::string cache_type_k = "f16";  // "bf16", "q8_0", "q4_0" change it
  std::string cache_type_v = "f16";
  int32_t threads = -1;              // 0 or below: the engine's own choice
  int32_t gpu_layers = -1;           // below 0: planned; 0: processor only
  bool mlock = false;
  bool no_mmap = false;

  bool operator==(const EngineTuning&) const = default;
};

// A copy with gpu_layers 0 and every other member unchanged.
EngineTuning cpu_only_tuning(const EngineTuning& tuning);

// Reads one JSON value as a tuning; the error is the reader's reason.
core::ReadResult<EngineTuning> read_engine_tuning(const nlohmann::json& value);

}  // namespace velto::engine

namespace velto::core {

template <>
struct ArgReader<engine::EngineTuning> {
  static ReadResult<engine::EngineTuning> read(const nlohmann::json& v) {
    return engine::read_engine_tuning(v);
  }
};

}  // namespace velto::core
