// Picks the next token from logits: penalties over the recent tokens, then
// top-k, top-p and min-p filtering and a draw at the temperature. A
// temperature of 0 (or below) is greedy and fully deterministic; a seed makes
// a tempered draw repeatable.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

namespace velto::engine_server {

struct SamplingParams {
  float temperature = 0.8f;
  int32_t top_k = 40;
  float top_p = 0.95f;
  float min_p = 0.05f;
  float repeat_penalty = 1.0f;
  float presence_penalty = 0.0f;
  float frequency_penalty = 0.0f;
  int32_t penalty_last_n = 64;
  std::optional<uint64_t> seed;
};

class Sampler {
 public:
  explicit Sampler(SamplingParams params);
  // `history` is every token so far (prompt and answer) for the penalties.
  int32_t sample(std::span<const float> logits, std::span<const int32_t> history);

 private:
  SamplingParams params_;
  std::mt19937_64 random_;
  std::vector<std::pair<float, int32_t>> candidates_;
};

}  // namespace velto::engine_server
