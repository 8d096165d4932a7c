#include "image/hub_listing.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/json_duplicates.h"
#include "core/text.h"
#include "image/hf_token.h"
#include "image/pack_manifest.h"

namespace velto::image {
namespace fs = std::filesystem;

core::Result<RevisionWrite> write_installed_revision(const fs::path& repo_dir, const fs::path& snapshot) {
  const std::string revision = snapshot.filename().string();
  if (revision.empty() || !core::is_valid_utf8(revision)) return RevisionWrite::kUnchanged;
  const fs::path ref = repo_dir / "refs" / "main";
  {
    std::ifstream in(ref, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in && core::trim(text) == revision) return RevisionWrite::kUnchanged;
  }
  std::error_code ec;
  fs::create_directories(ref.parent_path(), ec);
  if (ec) return std::unexpected(core::os_failure("could not create " + ref.parent_path().string(), ec));
  TRY(core::write_file_atomically(ref, revision));
  return RevisionWrite::kChanged;
}

fs::path hf_cache_dir(const fs::path& engine_dir) { return engine_cache_root(engine_dir) / ".hf-cache"; }

void apply_hf_cache_env(process::ChildCommand& command, const fs::path& engine_dir,
                        const std::optional<std::string>& token) {
  command.set_env("HF_HOME", hf_cache_dir(engine_dir).string());
  command.set_env("HF_XET_CACHE", (hf_cache_dir(engine_dir) / "xet").string());
  apply_hf_token_env(command, token);
}

}  // namespace velto::image
