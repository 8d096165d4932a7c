// How an embedding is made from the final hidden states of one input: the
// mean of every token's row, the first token's row (the classifier token of
// an encoder), the last token's row, or no pooling (one row per token, which
// the OpenAI embeddings answer cannot carry). Pooled vectors come out at unit
// length.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velto::engine_server {

enum class Pooling { kNone, kMean, kCls, kLast };

// The names of the command line ("none", "mean", "cls", "last").
std::optional<Pooling> pooling_from_name(std::string_view name);
std::string pooling_name(Pooling pooling);
// The number a model file stores under "<arch>.pooling_type" (0 none, 1 mean,
// 2 cls, 3 last); other numbers (such as 4, rank) have no pooling here.
std::optional<Pooling> pooling_from_number(int64_t number);

// The unit-length embedding of `n` rows of `width` values under `pooling`
// (not kNone). `row(t)` gives token t's hidden state.
std::vector<double> pool_rows(Pooling pooling, int64_t n, int64_t width,
                              const std::function<std::span<const float>(int64_t)>& row);

}  // namespace velto::engine_server
