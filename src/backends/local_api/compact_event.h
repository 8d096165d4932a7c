// Recognises a streamed event's JSON payload that is already written exactly
// as the JSON writer writes a value compactly (no white space, the writer's
// escapes, integers only, no repeated keys), so the model field can be
// replaced in place instead of parsing the whole event and writing it anew.
//
//   scan_compact_event  one pass over the payload: whether it is such a JSON
//                       object, where its top-level "model" value lies when
//                       that is a text, and the token counts under "usage"
//
// The scan accepts only payloads for which a full parse followed by a compact
// write gives back the same bytes; everything else (floats, escapes the
// writer would not use, white space, nesting deeper than 64, more than 64 keys
// in one object, anything that is not JSON) is reported as not compact, and
// the caller takes the full parse. Pure: standard library only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velto::backends::local_api {

struct CompactEvent {
  // The span of the top-level "model" value, quotes included, when it is a text.
  std::optional<std::pair<size_t, size_t>> model_span;
  // "usage"."prompt_tokens" / "completion_tokens" when unsigned integers.
  std::optional<uint64_t> prompt_tokens;
  std::optional<uint64_t> completion_tokens;
};

std::optional<CompactEvent> scan_compact_event(std::string_view payload);

}  // namespace velto::backends::local_api
