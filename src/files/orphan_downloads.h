// Partial downloads (".download" files) that no entry of the download table
// owns, left behind by a crash, a quit or a failed deletion.
//
//   download_stem         the id up to its last "." (the whole id when it
//                         has none or its only "." comes first)
//   scan_orphan_downloads walks each existing root depth-first in listing
//                         order, at most 4 levels down, following no link and
//                         entering no ".git", "__pycache__", "node_modules",
//                         ".venv", "venv" or ".cache" folder; each partial is
//                         taken once, skipped when its stem is known; the
//                         result is ordered largest first, ties in scan order
// Blocking (file system); no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velto::files {

struct OrphanDownload {
  std::string stem;
  std::string path;
  std::string dir;
  uint64_t bytes = 0;
};
void to_json(nlohmann::json& out, const OrphanDownload& orphan);

std::string download_stem(const std::string& id);

std::vector<OrphanDownload> scan_orphan_downloads(const std::vector<std::filesystem::path>& roots,
                                                  const std::set<std::string>& known_stems);

}  // namespace velto::files
