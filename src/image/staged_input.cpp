#include "image/staged_input.h"

#include <algorithm>
#include <system_error>

#include "core/paths.h"
#include "core/text.h"

namespace velto::image {
namespace fs = std::filesystem;

std::optional<fs::path> canonical_staged_path(std::string_view path) {
  std::error_code ec;
  const fs::path folder = fs::canonical(core::start_images_dir(), ec);
  if (ec) return std::nullopt;
  const fs::path canonical = fs::canonical(fs::path(path), ec);
  if (ec) return std::nullopt;
  // Canonical paths have no "." or "..": inside means the folder's parts come first.
  auto [folder_end, unused] = std::mismatch(folder.begin(), folder.end(), canonical.begin(), canonical.end());
  if (folder_end != folder.end() || canonical == folder) return std::nullopt;
  return canonical;
}

core::Result<fs::path> staged_enhance_input(std::string_view path) {
  if (core::trim(path).empty()) return core::fail(core::ErrorKind::kInvalidArgument, "Add an image to enhance.");
  auto staged = canonical_staged_path(path);
  if (!staged) return core::fail(core::ErrorKind::kNotFound, "The image to enhance is no longer on disk. Add it again.");
  return *staged;
}

}  // namespace velto::image
