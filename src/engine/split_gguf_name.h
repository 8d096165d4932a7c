// parse_split_gguf_name: reads "{base}-{part}-of-{count}" (4 or 5 digits each,
// 1 <= part <= count, base not empty) from a file name without ".gguf".
// Pure; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velto::engine {

struct SplitGgufName {
  std::string base;
  uint32_t part = 0;
  uint32_t count = 0;
};

std::optional<SplitGgufName> parse_split_gguf_name(std::string_view name);

}  // namespace velto::engine
