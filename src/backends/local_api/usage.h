// LocalApiUsage: the counters of one run of the local API server, shared by
// its handlers, by streamed answers still in flight and by the server record
// (it lives as long as any of them holds it).
//
//   ActiveHold   one unit of "active", released exactly once (on destruction
//                or release()); it travels with a streamed answer
//   usage_json   the object local_api_usage answers, in its key order
//   now_millis   the system clock in ms since the Unix epoch (0 before 1970)
//
// Counters are sequentially consistent atomics; the last model and time sit
// behind their own mutex. Safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "backends/local_api/stream_rewrite.h"

namespace velto::backends::local_api {

uint64_t now_millis();

struct LocalApiUsage {
  uint64_t since = 0;
  std::atomic<uint64_t> requests{0};
  std::atomic<uint64_t> failed{0};
  std::atomic<uint64_t> active{0};
  std::atomic<uint64_t> prompt_tokens{0};
  std::atomic<uint64_t> completion_tokens{0};
  std::atomic<uint64_t> without_counts{0};

  void set_last(std::string model, uint64_t at);
  std::optional<std::pair<std::string, uint64_t>> last() const;
  // A successful answer: its counts, or one more answer without counts.
  void add_counts(const std::optional<TokenCounts>& counts);

 private:
  mutable std::mutex last_mutex_;
  std::optional<std::pair<std::string, uint64_t>> last_;
};

class ActiveHold {
 public:
  explicit ActiveHold(std::shared_ptr<LocalApiUsage> usage);
  ~ActiveHold() { release(); }
  ActiveHold(ActiveHold&& other) noexcept : usage_(std::move(other.usage_)) {}
  ActiveHold& operator=(ActiveHold&& other) noexcept {
    if (this != &other) {
      release();
      usage_ = std::move(other.usage_);
    }
    return *this;
  }
  ActiveHold(const ActiveHold&) = delete;
  void release();

 private:
  std::shared_ptr<LocalApiUsage> usage_;
};

nlohmann::ordered_json usage_json(const LocalApiUsage& usage);

}  // namespace velto::backends::local_api
