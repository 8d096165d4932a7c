// read_gguf_header: the two numbers the backend needs from a GGUF model file
// (trained context length and transformer block count), read from the
// metadata section alone.
//
// Contract:
//  - Versions 2 and 3, little-endian only. Absent (nullopt) for anything the
//    reader does not accept: wrong magic or version, too many entries, a too
//    long or non-UTF-8 key or string value, a too long string inside an
//    array, too many array elements, arrays of arrays, unknown value types,
//    or a file that ends before the reader stops.
//  - The reader stops as soon as it has what was asked for (the context
//    length, plus the block count when `want_block_count`); bytes after that
//    point are never read, so damage there does not matter.
//  - All reads go through one 8192-byte buffer; arrays are skipped without
//    holding their elements, so memory does not grow with the file.
//  - The walk is the one of gguf_walk.h, the engine's reader's too; this
//    file only decides what to read and when to stop.
//  - Pure standard library (no project headers beside the walk), so the same
//    files build with the fuzzing toolchain. Blocking; keeps no state;
//    thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "gguf/gguf_walk.h"

namespace velto::gguf {

struct GgufHeaderInfo {
  std::optional<uint32_t> context_length;
  std::optional<uint32_t> block_count;
  friend bool operator==(const GgufHeaderInfo&, const GgufHeaderInfo&) = default;
};

// The bounds a header read applies; the defaults are the backend's.
using HeaderLimits = MetadataLimits;

inline constexpr size_t kHeaderBufferBytes = kReadBufferBytes;

std::optional<GgufHeaderInfo> read_gguf_header(const std::filesystem::path& path,
                                               bool want_block_count,
                                               const HeaderLimits& limits = {});

// The same walk over bytes already in memory (a mapped file, or a fuzzer's
// input), still through the 8192-byte buffer.
std::optional<GgufHeaderInfo> read_gguf_header_bytes(std::span<const std::byte> bytes,
                                                     bool want_block_count,
                                                     const HeaderLimits& limits = {});

}  // namespace velto::gguf
