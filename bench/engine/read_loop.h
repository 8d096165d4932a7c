// The memory bandwidth the generation speed is judged against: a read loop
// as fast as this processor allows (the widest vector loads it has, four
// independent sums, a buffer far larger than the caches), spread over the
// same threads as the rounds it is compared with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/model/thread_pool.h"

namespace velto::bench {

class ReadLoop {
 public:
  explicit ReadLoop(size_t bytes);
  ~ReadLoop();
  ReadLoop(const ReadLoop&) = delete;
  ReadLoop& operator=(const ReadLoop&) = delete;

  // Bytes per second of the best of `passes` passes over the whole buffer
  // by the pool's threads, each taking slices of it as the engine takes rows.
  double best_bytes_per_second(velto::engine_server::ThreadPool& pool, int passes);
  // The loads it uses: "avx512", "avx2" or "plain".
  const char* loads() const;

 private:
  struct Free {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t, Free> buffer_;
  size_t bytes_;
};

}  // namespace velto::bench
