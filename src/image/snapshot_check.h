// The file-by-file check of a Hugging Face snapshot folder, and the texts
// that describe what it found. Reads only metadata of weight files; only
// files of at most 1024 bytes are read (to recognise Git LFS pointers).
//
//   check_snapshot         every component that "model_index.json" names must
//                          hold its files in full (listed sizes when a hub
//                          listing is given); problems sorted by path.
//   snapshot_failure_text  "Model installation did not finish: … Retry the
//                          download to repair the missing files."
//   install_result_text    "<id> installed[, re-fetched …]" or the failure.
//   discard_snapshot_file  deletes a snapshot file, its blob only when the
//                          link's real target lies inside the bounding folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "image/hub_names.h"

namespace velto::image {

enum class ProblemKind { kMissing, kUnreadable, kEmpty, kPartial, kEvicted, kLfsPointer, kWrongSize };

struct SnapshotProblem {
  std::string path;
  ProblemKind kind = ProblemKind::kMissing;
  std::optional<uint64_t> expected_size;
  uint64_t actual_size = 0;
  std::optional<std::string> sha256;
};

struct SnapshotCheck {
  std::vector<SnapshotProblem> problems;
  std::optional<std::string> error;
  bool complete() const { return !error && problems.empty(); }
};

struct WeightSet {
  std::vector<HubFile> files;
  std::optional<std::string> variant;
  uint64_t total_size = 0;
};

// The repository's folder in the hub cache: <engine>/cache/hub/models--owner--name.
std::filesystem::path hub_repo_dir(std::string_view repo_id, const std::filesystem::path& engine_dir);
std::vector<std::filesystem::path> snapshot_dirs(std::string_view repo_id, const std::filesystem::path& engine_dir);
// The folder part of a repository path ("" at the top).
std::string parent_of(std::string_view repo_path);
// A listed file of at most 64 MB that is not a weight file.
bool is_small_config_file(const HubFile& file);
const HubFile* find_hub_file(const std::vector<HubFile>& listing, std::string_view path);
std::vector<std::filesystem::path> partial_blobs_for(const std::filesystem::path& snapshot, std::string_view sha256);

struct FileFinding {
  std::optional<ProblemKind> kind;  // nothing: fine
  uint64_t size = 0;
};
FileFinding inspect_snapshot_file(const std::filesystem::path& path, const HubFile* listed);

std::optional<WeightSet> pick_weight_set(const std::vector<HubFile>& listing, std::string_view component,
                                         const std::optional<std::string>& preferred_variant);

SnapshotCheck check_snapshot(const std::filesystem::path& snapshot, const std::optional<std::vector<HubFile>>& listing,
                             const std::optional<std::string>& preferred_variant);

std::string problem_reason(const SnapshotProblem& problem);
std::string snapshot_failure_text(const SnapshotCheck& check);
core::Result<std::string> install_result_text(std::string_view model_id, const SnapshotCheck& check,
                                              const std::vector<std::string>& refetched);

core::Status discard_snapshot_file(const std::filesystem::path& snapshot, const std::filesystem::path& bounding,
                                   std::string_view repo_path);

}  // namespace velto::image
