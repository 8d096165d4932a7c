// A picture the interface staged for a Mac engine, made canonical and held
// inside the staged-input folder (start_images_dir), so a path from the
// interface can never lead the engine elsewhere.
//
//   staged_enhance_input  a blank path: "Add an image to enhance."; the
//                         folder or the path not canonical, no existing
//                         entry, or outside the folder: "The image to enhance
//                         is no longer on disk. Add it again."
// Blocking (file checks); thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.h"

namespace velto::image {

// The canonical path when it is an existing entry inside the canonical
// staged-input folder; nothing otherwise (a missing folder included).
std::optional<std::filesystem::path> canonical_staged_path(std::string_view path);

core::Result<std::filesystem::path> staged_enhance_input(std::string_view path);

}  // namespace velto::image
