// list_folder_images: the pictures (png, jpg, jpeg, webp; extension compared
// after ASCII lower-casing) that lie directly in a folder, each with its area
// in pixels read from the file's header alone (0 when the header cannot be
// read; the format is recognised from the content first, so a misnamed
// picture still counts). Regular files only (links followed), in listing order. Reads only a
// few hundred bytes per picture. Blocking; never fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace velto::files {

struct FolderImage {
  uint64_t area = 0;
  std::filesystem::path path;
};

std::vector<FolderImage> list_folder_images(std::filesystem::directory_iterator listing);

// Width and height from a picture's header: the format recognised from the
// file's first bytes, else the one the extension ("png", "jpg", "jpeg",
// "webp") names.
std::optional<std::pair<uint32_t, uint32_t>> picture_size(const std::filesystem::path& file,
                                                          const std::string& extension);

}  // namespace velto::files
