// The current wall-clock time in whole seconds since 1970 (0 before 1970).
#pragma once

#include <chrono>
#include <cstdint>

namespace velto::process {

inline uint64_t now_unix_secs() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  return secs > 0 ? static_cast<uint64_t>(secs) : 0;
}

}  // namespace velto::process
