#include "media/media_file_read.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/atomic_file.h"
#include "core/base64_text.h"
#include "core/errors.h"
#include "core/lossy_utf8.h"
#include "core/paths.h"

namespace velto::media {
namespace fs = std::filesystem;
namespace {

// True when every component of `folder` starts `path` ("/a/b" holds "/a/b/c",
// not "/a/bc").
bool lies_inside(const fs::path& path, const fs::path& folder) {
  auto [folder_end, path_at] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  (void)path_at;
  return folder_end == folder.end();
}

std::unexpected<core::Error> refuse_read(std::string text) {
  // Paths that are not UTF-8 are shown with replacement characters.
  return core::fail(core::ErrorKind::kInvalidArgument, process::lossy_utf8("read_media_file: " + std::move(text)));
}

}  // namespace

core::Result<nlohmann::json> read_media_file(const std::string& path) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(fs::path(path), ec);
  if (ec) return refuse_read(path + ": " + core::os_display_text(ec.value()));
  for (const fs::path& folder : {core::videos_dir(), core::images_dir(), core::music_dir()}) {
    std::error_code folder_ec;
    const fs::path root = fs::canonical(folder, folder_ec);
    if (folder_ec || !lies_inside(canonical, root)) continue;
    auto bytes = core::read_whole_file(canonical);
    if (!bytes) return refuse_read(canonical.string() + ": " + core::error_text(bytes.error()));
    return nlohmann::json(files::encode_base64(*bytes));
  }
  return refuse_read("path escapes the allowed media directories: " + canonical.string());
}

}  // namespace velto::media
