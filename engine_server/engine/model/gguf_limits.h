// The limits the engine reads model files with. Vocabularies carry
// partial-byte tokens (so string values are not checked as UTF-8) and hold
// hundreds of thousands of entries; merges lists as many. Counts and lengths
// are bounded by the file itself: the reader refuses any count or length that
// the remaining bytes of the file could not hold, so these caps only stop
// absurd values early.
#pragma once

#include "gguf/gguf_reader.h"

namespace velto::engine_server {

inline gguf::Limits engine_gguf_limits() {
  return gguf::Limits{
      .max_string_bytes = uint64_t{1} << 30,    // chat templates and tokens; bounded by the file
      .max_array_elements = uint64_t{1} << 32,  // vocabularies, merges, scores; bounded by the file
      .max_metadata_count = uint64_t{1} << 20,
      .max_tensor_count = uint64_t{1} << 20,    // bounded by the file as well
      .max_dimensions = 4,
      .max_array_nesting = 2,
      .check_utf8 = false,
      .require_known_tensor_types = false,  // the loader names an unsupported type itself
  };
}

}  // namespace velto::engine_server
