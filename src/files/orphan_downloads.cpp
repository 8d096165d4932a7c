#include "files/orphan_downloads.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "core/lossy_utf8.h"
#include "core/text.h"

namespace velto::files {
namespace fs = std::filesystem;
namespace {

constexpr int kMaxDepth = 4;

bool is_skipped_folder(const std::string& name) {
  return name == ".git" || name == "__pycache__" || name == "node_modules" || name == ".venv" || name == "venv" ||
         name == ".cache";
}

struct Scan {
  const std::set<std::string>& known;
  std::set<fs::path> taken;
  std::vector<OrphanDownload> found;

  // `folder` is at `level` (the root is 0); its entries are one deeper.
  void walk(const fs::path& folder, int level) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return;
      const fs::path& path = it->path();
      // The entry's type comes from the directory listing itself where the
      // file system gives it, so most entries cost no stat call.
      const bool link = it->is_symlink(ec);
      if (ec) {
        ec.clear();
        continue;
      }
      if (link) continue;
      const bool folder = it->is_directory(ec);
      if (ec) {
        ec.clear();
        continue;
      }
      if (folder) {
        if (level + 1 < kMaxDepth && !is_skipped_folder(path.filename().string())) walk(path, level + 1);
        continue;
      }
      consider(path);
    }
  }

  void consider(const fs::path& path) {
    const std::string name = path.filename().string();
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "download") return;
    if (!taken.insert(path).second) return;
    std::string stem = name.substr(0, dot);
    if (!core::is_valid_utf8(stem) || known.contains(stem)) return;
    std::error_code ec;
    uint64_t bytes = fs::file_size(path, ec);
    found.push_back({stem, process::lossy_utf8(path.string()), process::lossy_utf8(path.parent_path().string()),
                     ec ? 0 : bytes});
  }
};

}  // namespace

void to_json(nlohmann::json& out, const OrphanDownload& orphan) {
  out = nlohmann::json{{"stem", orphan.stem}, {"path", orphan.path}, {"dir", orphan.dir}, {"bytes", orphan.bytes}};
}

std::string download_stem(const std::string& id) {
  size_t dot = id.rfind('.');
  if (dot == std::string::npos || dot == 0) return id;
  return id.substr(0, dot);
}

std::vector<OrphanDownload> scan_orphan_downloads(const std::vector<fs::path>& roots,
                                                  const std::set<std::string>& known_stems) {
  Scan scan{known_stems, {}, {}};
  for (const auto& root : roots) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    scan.walk(root, 0);
  }
  std::stable_sort(scan.found.begin(), scan.found.end(),
                   [](const OrphanDownload& a, const OrphanDownload& b) { return a.bytes > b.bytes; });
  return std::move(scan.found);
}

}  // namespace velto::files
