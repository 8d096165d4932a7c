// The install task of a diffusers model of the Mac image catalogue, run on a
// thread of its own behind the image model install slot:
//
//   1. the engine's packages brought up to the pins of this build (skipped
//      when "requirements.txt" already holds them, white space aside), the
//      image server stopped so its next start loads them;
//   2. the hub library importable in the engine's environment;
//   3. the repository's current commit and file list from the hub; with both,
//      an exact DownloadPlan (one weight set per component, fp16 when the
//      catalogue prefers it); without, the catalogue's download patterns;
//   4. snapshot_download under the supervised download child;
//   5. the snapshot checked file by file, damaged or missing files fetched
//      again one by one and verified by size and SHA-256, "refs/main" pinned
//      once the check is clean.
//
// Every value pasted into the Python programs is a Python string literal of
// a checked value: the catalogue's repository id, plan paths that pass
// is_safe_repo_path, a revision of 7–64 hex digits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "image/hf_download.h"
#include "image/hub_client.h"
#include "image/hub_names.h"
#include "image/image_catalog.h"
#include "image/mlx_image_slots.h"
#include "process/install_state.h"

namespace velto::image {

struct DiffusersInstallJob {
  core::InstallSlot slot;
  const ImageModel* model = nullptr;
  HubAccess hub;                      // its token slot is the one the children get too
  HfDownloadSupervision supervision;
  MlxServerSlot* server = nullptr;    // stopped after an engine update
};

struct DownloadPlan {
  std::vector<HubFile> files;  // sorted and unique by path
  std::vector<std::string> weightless;
  uint64_t total = 0;
};

struct RepairItem {
  std::string path;
  std::optional<std::string> sha256;
  uint64_t expected_size = 0;
  bool damaged = false;
};

void diffusers_install_thread(const DiffusersInstallJob& job);
// Runs `task` and ends the slot's job with its outcome exactly once; anything
// thrown out of it ends the job with "The installer stopped unexpectedly (…)".
void end_install_with(const core::InstallSlot& slot, const std::function<core::Result<std::string>()>& task);
core::Result<std::string> install_diffusers_model(const DiffusersInstallJob& job);

core::Status pip_upgrade_requirements(const core::InstallSlot& slot, const std::string& interpreter,
                                      const std::filesystem::path& requirements);

// 7 to 64 hexadecimal digits.
bool is_usable_revision(std::string_view text);
// The plan from a listing and the repository's "model_index.json" text.
core::Result<DownloadPlan> build_download_plan(const std::vector<HubFile>& listing, std::string_view model_index,
                                               const std::optional<std::string>& preferred_variant);
// from huggingface_hub import snapshot_download; snapshot_download(repo_id=…, allow_patterns=[…][, revision=…])
std::string diffusers_download_script(std::string_view repo_id, const std::vector<std::string>& patterns,
                                      const std::optional<std::string>& revision);
std::string single_file_script(std::string_view repo_id, std::string_view path, std::string_view revision);

}  // namespace velto::image
