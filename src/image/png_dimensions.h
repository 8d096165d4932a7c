// The width and height of a PNG picture, from its signature and IHDR chunk
// (the first 24 bytes). Nothing for a short file, another format or a read
// error. Standard library only; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace velto::image {

std::optional<std::pair<uint32_t, uint32_t>> png_dimensions(const std::filesystem::path& path);
// The same over the first bytes of a file.
std::optional<std::pair<uint32_t, uint32_t>> png_dimensions_of(std::string_view head);

}  // namespace velto::image
