// Installing a verified download the Linux way (this system's stand-in for
// running a vendor's Windows installer silently).
//
//   extract_archive_secure  unpacks a tar archive (gzip, zstd, xz, bzip2 or
//                           plain) or a zip archive into an existing folder,
//                           refusing entries with absolute paths, ".." or
//                           links that lead out of the folder. A link is
//                           judged by where it resolves below the folder
//                           (through the links already there), when it is
//                           written and again in the finished tree, where one
//                           that leads out is removed; libarchive's
//                           secure-extract flags refuse writing through
//                           links. With `refuse_links` every link is refused,
//                           for archives that have no use for them
//   install_archive_folder  unpacks into a fresh temporary sibling of `target`
//                           and then swaps it into place, so `target` is
//                           either the old or the complete new tree
//   place_executable        copies a file to `target` with mode 0755, through
//                           a flushed temporary sibling and a rename
//
// Errors are core::Error values with the failing step. Blocking; thread-safe
// for different targets.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace velto::platform {

core::Status extract_archive_secure(const std::filesystem::path& archive, const std::filesystem::path& folder,
                                    bool refuse_links = false);
core::Status install_archive_folder(const std::filesystem::path& archive, const std::filesystem::path& target);
core::Status place_executable(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace velto::platform
