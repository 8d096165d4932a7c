// The engine's model list: every GGUF model in the engine's models folder and
// in the user's Model Storage folders, found once each.
//
// scan_engine_models searches one folder recursively within its ScanBudget
// (5 s, 20,000 directory entries) and depth limit (2 below the models folder,
// 4 below the others); split parts are gathered per (folder, base, count) and
// become one model only when the set is complete; projector files are never
// models. list_bundled_models answers the interface's model picker:
//   {dir, dirs: [{path, status}], models: [{name, path, size, loaded,
//    ctx_train, vision, imagePart}]}
// with the folder statuses "ok", "truncated", "unreachable", "denied" and
// "unusable". Blocking (run it on the blocking pool); the engine record is
// read under its lock only to copy the model path and arguments.
#pragma once

#include "core/result.h"
#include "engine/members.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>


namespace velto::engine {

struct ScanBudget {
  std::chrono::steady_clock::time_point deadline;
  uint64_t remaining = 20000;
  bool truncated = false;
};

struct ModelRecord {
  std::string name;
  std::string path;
  uint64_t size = 0;
  size_t folder_index = 0;
};

struct SplitGroup {
  std::vector<uint32_t> parts;
  std::optional<std::string> first_part_path;
  uint64_t total_size = 0;
};
// (parent folder, base, count)
using SplitGroupKey = std::tuple<std::string, std::string, uint32_t>;
using SplitGroups = std::map<SplitGroupKey, SplitGroup>;

struct ScanLimits {
  std::chrono::milliseconds time = std::chrono::seconds(5);
  uint64_t entries = 20000;
};

void scan_engine_models(const std::filesystem::path& folder, uint32_t depth, uint32_t depth_limit,
                        ScanBudget& budget, std::vector<ModelRecord>& records,
                        SplitGroups& groups);

// The argument after the first "--mmproj", if any.
std::optional<std::string> mmproj_arg(const std::vector<std::string>& args);

core::Result<nlohmann::ordered_json> list_bundled_models(
    engine::EngineMembers state, const std::optional<std::vector<std::string>>& extra_dirs,
    const ScanLimits& limits = {});

}  // namespace velto::engine
