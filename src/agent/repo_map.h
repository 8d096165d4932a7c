// The code agent's overview of a project: every file of a folder ranked by
// PageRank over the graph of which file imports which (Python, script and
// Rust imports), optionally filtered by a query, each with a one-line snippet.
// Blocking (walks and reads the folder); the command runs it on the blocking
// pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command_args.h"
#include "core/result.h"

namespace velto::agent {

inline constexpr size_t kRepoMapFileCap = 20000;
inline constexpr uint64_t kRepoMapParseLimit = 524288;
inline constexpr uint64_t kRepoMapDefaultLimit = 20;

struct RepoMapArgs {
  std::optional<std::string> working_directory;
  std::optional<std::string> query;
  std::optional<uint64_t> limit;
};
inline auto record_fields(std::type_identity<RepoMapArgs>) {
  return std::make_tuple(core::optional_field("workingDirectory", &RepoMapArgs::working_directory),
                         core::optional_field("query", &RepoMapArgs::query),
                         core::optional_field("limit", &RepoMapArgs::limit));
}

struct RepoMapFile {
  std::string path;
  double score = 0;
  std::string snippet;
};

struct RepoMapResult {
  std::vector<RepoMapFile> files;
  bool truncated = false;
};

// The walk, graph, ranking, selection and snippets.
RepoMapResult build_repo_map(const std::filesystem::path& folder, const std::optional<std::string>& query,
                             size_t limit);

// The command: the checks, the limit rule, then build_repo_map.
core::Result<nlohmann::json> repo_map(const RepoMapArgs& args);

// The pieces, for tests.
using ImportGraph = std::unordered_map<std::string, std::unordered_set<std::string>>;
// The out-set of one file from its text (by its extension).
std::unordered_set<std::string> resolve_imports(const std::string& key, std::string_view text,
                                                const std::unordered_set<std::string>& keys);
std::unordered_map<std::string, double> page_rank(const ImportGraph& graph);
std::string file_snippet(std::string_view text);

}  // namespace velto::agent
