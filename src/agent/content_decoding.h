// Undoing the Content-Encoding layers of a fetched page: at most 3 layers,
// undone last to first ("br" Brotli, "gzip"/"x-gzip" gzip, "deflate"
// zlib-wrapped deflate, "zstd" Zstandard; "identity" and empty pieces
// skipped). Every layer streams into a buffer capped at 8 MiB + 1 bytes, so a
// small body that expands without end is stopped while it is decoded. A
// damaged layer that already gave 1024 bytes keeps what it gave.
//
// Pure apart from the decoder libraries; thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velto::agent {

inline constexpr uint64_t kMaxDecodedBytes = 8ull << 20;
inline constexpr size_t kMaxEncodingLayers = 3;
inline constexpr size_t kDamagedLayerFloor = 1024;

std::vector<std::string> content_encoding_layers(std::string_view header);

// The decoded body, or the reason it cannot be read (without the sentence
// around it: "it unpacks to more than 8 MB", ...).
core::Result<std::string> undo_content_encodings(std::string body, std::string_view header);

}  // namespace velto::agent
