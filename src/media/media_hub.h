// MediaHub: the Hugging Face operations the music and video installs use,
// reached through seams because they live in the image engines' module. The
// application connects them to the image module's functions; tests connect
// them to a stand-in hub. Every member is set before an install runs.
//
//   list_repo_files   the files (path, size) of a repository at a revision,
//                     or the hub's error text (a token text passes unchanged)
//   run_download      runs a download child for a slot, restarting it when
//                     the watched folders stop growing; none on success
//   partial_bytes     removes the half-written files of a stopped download
//                     below a folder and answers their bytes
//   is_token_message  whether an error text is one of the two token texts
//   apply_token       sets "HF_TOKEN" on a child when a token is held
//   format_size       a byte count as "1.5 GB" and the like
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "process/child_command.h"
#include "process/install_state.h"

namespace velto::media {

struct MediaHubFile {
  std::string path;
  uint64_t size = 0;
};

struct MediaHub {
  std::function<core::Result<std::vector<MediaHubFile>>(std::string_view repo, std::string_view revision)>
      list_repo_files;
  std::function<core::Status(const core::InstallSlot&, const process::ChildCommand&,
                             const std::vector<std::filesystem::path>& watched)>
      run_download;
  std::function<uint64_t(const std::filesystem::path&)> partial_bytes;
  std::function<bool(std::string_view)> is_token_message;
  std::function<void(process::ChildCommand&)> apply_token;
  std::function<std::string(uint64_t)> format_size;
};

}  // namespace velto::media
