/*
 * Turns one set of logits into a token id. Penalties adjust the logits first; then a non-positive
 * temperature returns the best token at once, while otherwise the candidates are sorted, cut by
 * top-k, min-p and top-p, and drawn from. The cuts after the sort rely on descending order. The
 * generator advances from draw to draw, so repeating a seeded run needs the same sequence of
 * calls.
 */
#include "engine/model/sampler.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace velto::engine_server {

Sampler::Sampler(SamplingParams params)
    : params_(params), random_(params.seed.value_or(std::random_device{}())) {}

int32_t Sampler::sample(std::span<const float> logits, std::span<const int32_t> history) {
  int32_t vocab = static_cast<int32_t>(logits.size());
  candidates_.resize(vocab);
  // Until the sort, a candidate's index equals its token id, which the penalties below rely on.
  for (int32_t i = 0; i < vocab; ++i) candidates_[i] = {logits[i], i};

  bool penalise = params_.repeat_penalty != 1.0f || params_.presence_penalty != 0.0f ||
                  params_.frequency_penalty != 0.0f;
  if (penalise && params_.penalty_last_n != 0) {
    size_t window = params_.penalty_last_n < 0 ? history.size()
                                               : std::min<size_t>(history.size(), params_.penalty_last_n);
    std::unordered_map<int32_t, int> counts;
    for (int32_t token : history.subspan(history.size() - window)) ++counts[token];
    for (auto [token, count] : counts) {
      if (token < 0 || token >= vocab) continue;
      float& logit = candidates_[token].first;
      // Both branches lower the logit when the penalty exceeds 1: at 2, 3 becomes 1.5 and -3
      // becomes -6. This applies once per distinct token; only the frequency penalty grows with
      // the count.
      logit = logit > 0 ? logit / params_.repeat_penalty : logit * params_.repeat_penalty;
      logit -= static_cast<float>(count) * params_.frequency_penalty + params_.presence_penalty;
    }
  }

  // Equal logits go to the lower id, so the order is the same on every run.
  auto by_logit = [](const auto& a, const auto& b) { return a.first > b.first || (a.first == b.first && a.second < b.second); };
  if (params_.temperature <= 0.0f) {
    return std::min_element(candidates_.begin(), candidates_.end(), by_logit)->second;
  }

  size_t keep = candidates_.size();
  if (params_.top_k > 0) keep = std::min<size_t>(keep, params_.top_k);
  std::partial_sort(candidates_.begin(), candidates_.begin() + keep, candidates_.end(), by_logit);
  candidates_.resize(keep);

  // Probabilities at the temperature.
  float top = candidates_.front().first;
  std::vector<float> probs(keep);
  float total = 0;
  for (size_t i = 0; i < keep; ++i) {
    // Subtracting the top logit keeps exponents at or below zero, so exp cannot overflow.
    probs[i] = std::exp((candidates_[i].first - top) / params_.temperature);
    total += probs[i];
  }
  for (float& p : probs) p /= total;

  // min-p: drop tokens far less likely than the best one.
  size_t cut = keep;
  if (params_.min_p > 0.0f) {
    float floor = probs[0] * params_.min_p;
    cut = 1;
    while (cut < keep && probs[cut] >= floor) ++cut;
  }
  // top-p: the smallest prefix whose mass reaches p.
  if (params_.top_p < 1.0f) {
    float mass = 0;
    for (size_t i = 0; i < cut; ++i) {
      mass += probs[i];
      // The token that crosses the threshold is kept: 0.5, 0.3, 0.2 at top_p 0.75 keeps two.
      if (mass >= params_.top_p) {
        cut = i + 1;
        break;
      }
    }
  }
  std::discrete_distribution<size_t> draw(probs.begin(), probs.begin() + static_cast<long>(cut));
  return candidates_[draw(random_)].second;
}

}  // namespace velto::engine_server
