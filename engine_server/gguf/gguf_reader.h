// The engine's GGUF reader: header, metadata and tensor directory. The
// preamble and metadata go through the one walk of gguf_walk.h (shared with
// the backend's header reader); this adds the tensor directory and the data
// section.
//
// Every count, length, offset and size read from the file is checked before it
// is used: against the caller's Limits and against the bytes that remain in the
// source, so a hostile or truncated file fails with a reason and never makes
// the reader allocate or read beyond the file. GGUF versions 2 and 3 are read.
//
// Errors carry a short lower-case reason ("invalid magic", "the file is
// truncated", "unsupported GGUF version 1", …) that callers put in their own
// sentence. The returned GgufFile owns its Source; tensor bytes stay in the
// source (in place when it is mapped).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "gguf/gguf_source.h"
#include "gguf/gguf_walk.h"
#include "gguf/tensor_types.h"

namespace velto::gguf {

struct Limits {
  uint64_t max_string_bytes;     // one key or string value
  uint64_t max_array_elements;   // one array value
  uint64_t max_metadata_count;   // key/value pairs
  uint64_t max_tensor_count;
  uint32_t max_dimensions = 4;
  uint32_t max_array_nesting = 2;  // arrays of arrays, and so on
  bool check_utf8 = true;          // keys and string values must be valid UTF-8
  bool require_known_tensor_types = true;
};

struct TensorInfo {
  std::string name;
  std::vector<uint64_t> dims;  // dims[0] is the row length
  uint32_t type = 0;
  uint64_t offset = 0;         // from the start of the data section
  uint64_t element_count = 0;
  uint64_t byte_size = 0;      // 0 for a type this program does not know
  uint64_t rows() const { return dims.empty() ? 0 : element_count / dims[0]; }
};

class GgufFile {
 public:
  uint32_t version = 0;
  uint32_t alignment = 32;
  uint64_t data_offset = 0;  // absolute offset of the data section
  std::vector<std::pair<std::string, Value>> metadata;  // file order
  std::vector<TensorInfo> tensors;                      // file order

  const Value* find(std::string_view key) const;
  std::optional<std::string> string(std::string_view key) const;
  std::optional<int64_t> integer(std::string_view key) const;
  std::optional<double> real(std::string_view key) const;
  std::optional<bool> boolean(std::string_view key) const;
  const TensorInfo* tensor(std::string_view name) const;

  const Source& source() const { return *source_; }
  // The tensor's bytes in memory; empty when the source is not addressable.
  std::span<const std::byte> tensor_bytes(const TensorInfo& info) const;

 private:
  friend core::Result<GgufFile> read_gguf(std::unique_ptr<Source>, const Limits&);
  std::unique_ptr<Source> source_;
  std::map<std::string, size_t, std::less<>> metadata_index_;
  std::map<std::string, size_t, std::less<>> tensor_index_;
};

core::Result<GgufFile> read_gguf(std::unique_ptr<Source> source, const Limits& limits);

}  // namespace velto::gguf
