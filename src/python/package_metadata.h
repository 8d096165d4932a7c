// The installed version of a Python distribution, read from its metadata.
//
//   read_package_metadata  the "Version:" line of the distribution's
//                          "*.dist-info/METADATA" in a site-packages folder.
//                          Folder names are compared in lower case with "."
//                          read as "_" ("Mlx.Video-0.3.1.dist-info" is
//                          mlx_video). Nothing when the folder, the
//                          distribution or its version line is missing.
// Blocking (file reads); never fails.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velto::python {

std::optional<std::string> read_package_metadata(const std::filesystem::path& site_packages,
                                                 std::string_view wanted);

}  // namespace velto::python
