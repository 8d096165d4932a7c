// Byte sources for the GGUF reader: a file read with positioned reads
// (streaming, nothing mapped) or a file mapped into memory.
//
// A source knows its size and copies any in-range span into a buffer. A mapped
// source also exposes its bytes directly, so tensor data can be used in place.
// Sources are read-only and safe to read from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "core/result.h"

namespace velto::gguf {

class Source {
 public:
  virtual ~Source() = default;
  virtual uint64_t size() const = 0;
  // Copies `length` bytes at `offset`; fails when the span leaves the source.
  virtual core::Status read(uint64_t offset, void* into, size_t length) const = 0;
  // The whole content when it is addressable in memory, else nullptr.
  virtual const std::byte* data() const { return nullptr; }
};

// Opens `path` for positioned reads (no mapping).
core::Result<std::unique_ptr<Source>> open_streaming_source(const std::filesystem::path& path);

// Maps `path` read-only into memory, advising huge pages for it.
core::Result<std::unique_ptr<Source>> open_mapped_source(const std::filesystem::path& path);

// Reads the whole of `path` into memory of its own, advised for huge pages
// (the engine's --no-mmap path).
core::Result<std::unique_ptr<Source>> open_loaded_source(const std::filesystem::path& path);

// Wraps bytes already in memory (not owned; they must outlive the source).
std::unique_ptr<Source> memory_source(const std::byte* data, size_t size);

}  // namespace velto::gguf
