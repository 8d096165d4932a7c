// The model download commands: starts (download_model, resume_download,
// download_model_to_path), the free-space check, leftover partials, and the
// speed limit. The control commands are in download_manager.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command_table.h"
#include "core/result.h"
#include "files/members.h"

namespace velto::files {

struct StartArgs {
  std::string url;
  std::optional<uint64_t> expected_bytes;
  std::optional<std::string> expected_sha256;
  std::optional<std::string> auth_token;
};

core::Result<nlohmann::json> download_model(const FilesMembers& members, const std::string& subfolder,
                              const std::string& filename, const StartArgs& args);
core::Result<nlohmann::json> resume_download(const FilesMembers& members, const std::string& id,
                              const std::string& subfolder, const StartArgs& args);
core::Result<nlohmann::json> download_model_to_path(const FilesMembers& members,
                              const std::string& dest_dir,
                              const std::string& filename, const StartArgs& args);
core::Result<nlohmann::json> check_download_space(const FilesMembers& members,
                              const std::optional<std::string>& subfolder,
                              const std::optional<std::string>& dest_dir,
                              uint64_t required_bytes);
nlohmann::json find_orphan_downloads(const FilesMembers& members, const std::vector<std::string>& extra_dirs);
core::Result<std::nullptr_t> set_download_limit(const FilesMembers& members, double mb_per_second);

void register_download_commands(core::CommandTable& table, const FilesMembers& members);

}  // namespace velto::files
