// Small measuring helpers the benchmark programs share:
//   status_kib(field)     a "/proc/self/status" figure in KiB ("VmRSS:",
//                         "VmHWM:"), 0 when the field is absent;
//   peak_resident_bytes   the peak resident size since start or the last reset;
//   reset_peak_rss        lowers the peak mark to the present resident size,
//                         so the next peak measures one phase;
//   median                the middle of a set of timings (upper middle when even);
//   process_cpu_seconds   processor time of every thread of this process so far,
//                         which moves less than the clock with the machine's load.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <time.h>
#include <string>
#include <vector>

namespace velto::bench {

inline long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return 0;
}

inline uint64_t peak_resident_bytes() { return static_cast<uint64_t>(status_kib("VmHWM:")) * 1024; }

inline void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

inline double process_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace velto::bench
