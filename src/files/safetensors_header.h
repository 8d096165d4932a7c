// read_safetensors_header: the JSON header bytes of a .safetensors file. The
// file starts with an 8-byte little-endian length n (1 to 64 MiB) followed by
// n bytes of JSON; the file must hold at least n + 8 bytes. Blocking; reads
// only the header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.h"

namespace velto::files {

inline constexpr uint64_t kMaxSafetensorsHeaderBytes = 64ULL * 1024 * 1024;

// Fails when the file cannot be opened or read, or the length is out of range.
core::Result<std::string> read_safetensors_header(const std::filesystem::path& path);

}  // namespace velto::files
