// Model-field rewriting for the local API's forwarded answers.
//
//   read_usage_tokens    the token counts a JSON answer or event reports under
//                        "usage" (prompt_tokens / completion_tokens, unsigned
//                        integers), or none when it reports neither
//   set_body_model       replaces a JSON object's text "model"; true when it did
//   rewrite_stream_line  one SSE line (with its line ending, if any): a "data:"
//                        line whose payload is JSON gets the client's model id
//                        and is written anew (a payload already written
//                        compactly gets only its model value replaced, which
//                        gives the same bytes); every other line passes as it is
//   SseLineSplitter      cuts a body that arrives in arbitrary pieces into
//                        lines and rewrites each whole line once
//
// Pure: standard library and nlohmann/json only (the fuzz harness builds this
// file with another toolchain). Not thread-safe per state object.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velto::backends::local_api {

struct TokenCounts {
  uint64_t prompt = 0;
  uint64_t completion = 0;
};

std::optional<TokenCounts> read_usage_tokens(const nlohmann::ordered_json& value);
bool set_body_model(nlohmann::ordered_json& value, std::string_view model);

// What a stream's lines share: the id to write and the last counts seen.
struct StreamRewriteState {
  std::string qualified_id;
  std::optional<TokenCounts> last_counts;
};

std::string rewrite_stream_line(std::string_view line, StreamRewriteState& state);
// The same rewrite always done by parsing the payload and writing it anew: the
// reference the in-place form of rewrite_stream_line must match byte for byte.
std::string rewrite_stream_line_reparsed(std::string_view line, StreamRewriteState& state);

class SseLineSplitter {
 public:
  // The rewritten whole lines that `piece` completes (may be empty).
  std::string feed(std::string_view piece, StreamRewriteState& state);
  // The rewritten rest after the body ended (a last line without ending).
  std::string finish(StreamRewriteState& state);

 private:
  std::string pending_;
};

}  // namespace velto::backends::local_api
