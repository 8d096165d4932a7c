// What the backend does around Hugging Face hub downloads, without the network:
// the installed revision in "refs/main", the mflux engine's cache environment
// and the snapshot-download program. The hub's address and the recognition of
// the two token texts come from the Python floor.
//
//   write_installed_revision "changed" or "unchanged"; refs/main gets the
//                           snapshot folder's name, no line feed.
//   python_string_literal   python/python_literal.h.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "python/hf_token.h"
#include "python/hub_files.h"
#include "python/python_literal.h"
#include "image/snapshot_check.h"
#include "process/child_command.h"

namespace velto::image {

using python::is_hf_token_message;
using python::kHfHubBase;

inline constexpr std::string_view SNAPSHOT_DOWNLOAD_SCRIPT =
    "import sys\n"
    "from huggingface_hub import snapshot_download\n"
    "snapshot_download(repo_id=sys.argv[1], revision=sys.argv[2], local_dir=sys.argv[3], "
    "allow_patterns=sys.argv[4:])";

enum class RevisionWrite { kChanged, kUnchanged };
core::Result<RevisionWrite> write_installed_revision(const std::filesystem::path& repo_dir,
                                                     const std::filesystem::path& snapshot);

std::filesystem::path hf_cache_dir(const std::filesystem::path& engine_dir);
void apply_hf_cache_env(process::ChildCommand& command, const std::filesystem::path& engine_dir,
                        const std::optional<std::string>& token);

using python::python_string_literal;

}  // namespace velto::image
