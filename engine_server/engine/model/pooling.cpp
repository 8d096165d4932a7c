/*
 * Translates pooling choices to and from names and stored numbers, and reduces one input's hidden
 * states to a single unit-length vector. Unknown names and numbers come back as nullopt, leaving
 * the decision to the caller. The reduction sums the rows it needs in double, then scales the sum.
 */
#include "engine/model/pooling.h"

#include <cmath>

namespace velto::engine_server {

std::optional<Pooling> pooling_from_name(std::string_view name) {
  if (name == "none") return Pooling::kNone;
  if (name == "mean") return Pooling::kMean;
  if (name == "cls") return Pooling::kCls;
  if (name == "last") return Pooling::kLast;
  return std::nullopt;
}

std::string pooling_name(Pooling pooling) {
  switch (pooling) {
    case Pooling::kNone: return "none";
    case Pooling::kMean: return "mean";
    case Pooling::kCls: return "cls";
    case Pooling::kLast: return "last";
  }
  return "mean";
}

std::optional<Pooling> pooling_from_number(int64_t number) {
  switch (number) {
    case 0: return Pooling::kNone;
    case 1: return Pooling::kMean;
    case 2: return Pooling::kCls;
    case 3: return Pooling::kLast;
    default: return std::nullopt;
  }
}

std::vector<double> pool_rows(Pooling pooling, int64_t n, int64_t width,
                              const std::function<std::span<const float>(int64_t)>& row) {
  std::vector<double> pooled(width, 0.0);
  // Without rows, row() is never called and the result is all zeros at full width.
  if (n <= 0) return pooled;
  auto add = [&](int64_t t) {
    auto values = row(t);
    for (int64_t i = 0; i < width; ++i) pooled[i] += values[i];
  };
  if (pooling == Pooling::kCls) {
    add(0);
  } else if (pooling == Pooling::kLast) {
    add(n - 1);
  } else {
    for (int64_t t = 0; t < n; ++t) add(t);
  }
  // The scale of the mean does not survive the unit length, but dividing
  // first keeps the sum of squares in range for long inputs.
  double divisor = pooling == Pooling::kMean ? static_cast<double>(n) : 1.0;
  double norm = 0;
  for (double& v : pooled) {
    v /= divisor;
    norm += v * v;
  }
  norm = std::sqrt(norm);
  // A zero vector stays zero instead of being divided by zero. The mean of {3, 0} and {3, 8} is
  // {3, 4}, its norm 5, the result {0.6, 0.8}.
  for (double& v : pooled) v = norm > 0 ? v / norm : 0.0;
  return pooled;
}

}  // namespace velto::engine_server
