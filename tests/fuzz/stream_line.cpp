// Feeds arbitrary bytes through the SSE line splitting and the model-field
// rewriting, once whole and once cut into pieces at points the fuzzer picks
// (the first byte says how many cut points follow, each one byte read as a
// fraction of the body). Both runs must give the same bytes and counts, and
// every line rewritten in place must equal the line parsed and written anew.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "backends/local_api/stream_rewrite.h"

using velto::backends::local_api::SseLineSplitter;
using velto::backends::local_api::StreamRewriteState;
using velto::backends::local_api::rewrite_stream_line;
using velto::backends::local_api::rewrite_stream_line_reparsed;

namespace {

void same_as_reparsed(std::string_view body) {
  StreamRewriteState fast{"ollama/m\u00e9\"x", std::nullopt};
  StreamRewriteState reference{"ollama/m\u00e9\"x", std::nullopt};
  while (!body.empty()) {
    size_t end = body.find('\n');
    std::string_view line = body.substr(0, end == std::string_view::npos ? body.size() : end + 1);
    body.remove_prefix(line.size());
    if (rewrite_stream_line(line, fast) != rewrite_stream_line_reparsed(line, reference)) std::abort();
    if (fast.last_counts.has_value() != reference.last_counts.has_value()) std::abort();
    if (fast.last_counts && (fast.last_counts->prompt != reference.last_counts->prompt ||
                             fast.last_counts->completion != reference.last_counts->completion)) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t cuts = data[0] % 8;
  if (size < 1 + cuts) return 0;
  std::string_view body(reinterpret_cast<const char*>(data + 1 + cuts), size - 1 - cuts);
  std::vector<size_t> points;
  for (size_t i = 0; i < cuts; ++i) points.push_back(body.size() * data[1 + i] / 255);
  std::sort(points.begin(), points.end());

  StreamRewriteState whole_state{"ollama/model", std::nullopt};
  SseLineSplitter whole;
  // Two statements: the order of the two calls matters.
  std::string expected = whole.feed(body, whole_state);
  expected += whole.finish(whole_state);

  StreamRewriteState cut_state{"ollama/model", std::nullopt};
  SseLineSplitter pieces;
  std::string got;
  size_t at = 0;
  for (size_t point : points) {
    got += pieces.feed(body.substr(at, point - at), cut_state);
    at = point;
  }
  got += pieces.feed(body.substr(at), cut_state);
  got += pieces.finish(cut_state);

  if (got != expected) std::abort();
  same_as_reparsed(body);
  if (whole_state.last_counts.has_value() != cut_state.last_counts.has_value()) std::abort();
  if (whole_state.last_counts && (whole_state.last_counts->prompt != cut_state.last_counts->prompt ||
                                  whole_state.last_counts->completion != cut_state.last_counts->completion)) {
    std::abort();
  }
  return 0;
}
