#include "image/snapshot_check.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/json_duplicates.h"
#include "core/text.h"

namespace velto::image {
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kSmallConfigLimit = 64'000'000;
constexpr uint64_t kPointerReadLimit = 1024;
constexpr std::string_view kLfsPointerStart = "version https://git-lfs";  // the first 23 bytes

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

std::string file_name_of(std::string_view repo_path) {
  const size_t slash = repo_path.rfind('/');
  return std::string(slash == std::string_view::npos ? repo_path : repo_path.substr(slash + 1));
}

std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

// The weight files a component's "*.safetensors.index.json" names, if it names any.
std::vector<std::string> indexed_weight_files(const fs::path& folder, const std::vector<std::string>& names) {
  auto index = std::ranges::find_if(names, [](const std::string& n) { return n.ends_with(".safetensors.index.json"); });
  if (index == names.end()) return {};
  auto text = read_text(folder / *index);
  if (!text) return {};
  auto json = core::parse_json_bounded(*text);
  if (!json.is_object()) return {};
  auto map = json.find("weight_map");
  if (map == json.end() || !map->is_object()) return {};
  std::set<std::string> files;
  for (const auto& [key, value] : map->items()) {
    if (value.is_string() && is_safe_path_component(value.get_ref<const std::string&>())) files.insert(value);
  }
  return {files.begin(), files.end()};
}

SnapshotProblem problem_for(std::string path, ProblemKind kind, const HubFile* listed, uint64_t actual = 0) {
  SnapshotProblem problem{std::move(path), kind, std::nullopt, actual, std::nullopt};
  if (listed) {
    problem.expected_size = listed->size;
    problem.sha256 = listed->sha256;
  }
  return problem;
}

}  // namespace

std::string parent_of(std::string_view repo_path) {
  const size_t slash = repo_path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(repo_path.substr(0, slash));
}

bool is_small_config_file(const HubFile& file) {
  return file.size <= kSmallConfigLimit && !is_weight_file_name(file_name_of(file.path));
}

fs::path hub_repo_dir(std::string_view repo_id, const fs::path& engine_dir) {
  std::string name = "models--";
  for (char c : repo_id) {
    if (c == '/') name += "--";
    else name += c;
  }
  return engine_dir / "cache" / "hub" / name;
}

std::vector<fs::path> snapshot_dirs(std::string_view repo_id, const fs::path& engine_dir) {
  const fs::path repo = hub_repo_dir(repo_id, engine_dir);
  std::vector<fs::path> dirs;
  std::error_code ec;
  for (fs::directory_iterator it(repo / "snapshots", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec)) dirs.push_back(it->path());
  }
  std::ranges::sort(dirs);
  if (auto ref = read_text(repo / "refs" / "main")) {
    const std::string revision(core::trim(*ref));
    auto named = std::ranges::find_if(dirs, [&](const fs::path& d) { return d.filename() == revision; });
    if (named != dirs.end() && !revision.empty()) std::iter_swap(dirs.begin(), named);
  }
  return dirs;
}

const HubFile* find_hub_file(const std::vector<HubFile>& listing, std::string_view path) {
  auto found = std::ranges::find_if(listing, [&](const HubFile& f) { return f.path == path; });
  return found == listing.end() ? nullptr : &*found;
}

std::vector<fs::path> partial_blobs_for(const fs::path& snapshot, std::string_view sha256) {
  std::vector<fs::path> partials;
  std::error_code ec;
  const fs::path blobs = snapshot.parent_path().parent_path() / "blobs";
  for (fs::directory_iterator it(blobs, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(sha256) && name.ends_with(".incomplete")) partials.push_back(it->path());
  }
  return partials;
}

FileFinding inspect_snapshot_file(const fs::path& path, const HubFile* listed) {
  std::error_code ec;
  fs::path partial = path;
  partial += ".incomplete";
  if (fs::exists(partial, ec)) return {ProblemKind::kPartial, 0};
  const fs::file_status target = fs::status(path, ec);
  if (!fs::exists(target)) {
    std::error_code link_ec;
    const bool exists_itself = fs::exists(fs::symlink_status(path, link_ec));
    return {exists_itself ? ProblemKind::kUnreadable : ProblemKind::kMissing, 0};
  }
  if (!fs::is_regular_file(target)) return {ProblemKind::kUnreadable, 0};
  const uint64_t size = fs::file_size(path, ec);
  if (ec) return {ProblemKind::kUnreadable, 0};
  if (size == 0) return {ProblemKind::kEmpty, 0};
  if (size <= kPointerReadLimit) {
    if (auto text = read_text(path); text && text->starts_with(kLfsPointerStart)) return {ProblemKind::kLfsPointer, size};
  }
  if (listed && listed->size != size) return {ProblemKind::kWrongSize, size};
  return {std::nullopt, size};
}

std::optional<WeightSet> pick_weight_set(const std::vector<HubFile>& listing, std::string_view component,
                                         const std::optional<std::string>& preferred_variant) {
  struct Group {
    std::string base;
    WeightSet set;
  };
  std::vector<Group> groups;
  for (const HubFile& file : listing) {
    if (parent_of(file.path) != component) continue;
    auto name = parse_weight_file_name(file_name_of(file.path));
    if (!name) continue;
    auto group = std::ranges::find_if(groups, [&](const Group& g) { return g.base == name->base && g.set.variant == name->variant; });
    if (group == groups.end()) {
      groups.push_back({name->base, WeightSet{{}, name->variant, 0}});
      group = std::prev(groups.end());
    }
    group->set.files.push_back(file);
    group->set.total_size += file.size;
  }
  if (groups.empty()) return std::nullopt;
  for (Group& g : groups) std::ranges::sort(g.set.files, {}, &HubFile::path);
  if (preferred_variant && preferred_variant->size() == 4) {
    for (const Group& g : groups) {
      if (g.set.variant == preferred_variant) return g.set;
    }
  }
  for (const Group& g : groups) {
    if (!g.set.variant) return g.set;
  }
  const Group* smallest = &groups.front();
  for (const Group& g : groups) {
    if (g.set.total_size < smallest->set.total_size) smallest = &g;
  }
  return smallest->set;
}

SnapshotCheck check_snapshot(const fs::path& snapshot, const std::optional<std::vector<HubFile>>& listing,
                             const std::optional<std::string>& preferred_variant) {
  SnapshotCheck check;
  auto index_text = read_text(snapshot / "model_index.json");
  if (!index_text) {
    const HubFile* listed = listing ? find_hub_file(*listing, "model_index.json") : nullptr;
    if (!listed) {
      check.error = "model_index.json is missing or unreadable";
      return check;
    }
    FileFinding finding = inspect_snapshot_file(snapshot / "model_index.json", listed);
    check.problems.push_back(
        problem_for("model_index.json", finding.kind.value_or(ProblemKind::kMissing), listed, finding.size));
    return check;
  }
  auto index = parse_model_index(*index_text);
  if (!index) {
    check.error = index.error().message;
    return check;
  }

  std::vector<std::string> to_inspect;
  auto visit = [&](const std::string& component, bool weights, bool tokenizer) {
    if (listing) {
      for (const HubFile& file : *listing) {
        if (parent_of(file.path) == component && is_small_config_file(file)) to_inspect.push_back(file.path);
      }
      if (!weights) return;
      if (auto set = pick_weight_set(*listing, component, preferred_variant)) {
        for (const HubFile& file : set->files) to_inspect.push_back(file.path);
      } else {
        check.problems.push_back(problem_for(component + "/", ProblemKind::kMissing, nullptr));
      }
      return;
    }
    const fs::path folder = snapshot / component;
    const std::vector<std::string> names = folder_names(folder);
    if (tokenizer) {
      const bool has_one = std::ranges::any_of(TOKENIZER_FILES, [&](std::string_view wanted) {
        return std::ranges::find(names, wanted) != names.end();
      });
      if (!has_one) {
        std::string options;
        for (std::string_view name : TOKENIZER_FILES) options += (options.empty() ? "" : ", ") + std::string(name);
        check.problems.push_back(problem_for(component + "/ (one of " + options + ")", ProblemKind::kMissing, nullptr));
      }
    }
    std::set<std::string> files;
    if (weights) {
      std::vector<std::string> expected = indexed_weight_files(folder, names);
      if (expected.empty()) {
        for (const std::string& name : names) {
          if (is_weight_file_name(name)) expected.push_back(name);
        }
      }
      if (expected.empty()) check.problems.push_back(problem_for(component + "/", ProblemKind::kMissing, nullptr));
      files.insert(expected.begin(), expected.end());
    }
    for (const std::string& name : names) {
      if (is_safe_path_component(name)) files.insert(name);
    }
    for (const std::string& name : files) to_inspect.push_back(component + "/" + name);
  };
  for (const auto& c : index->weights) visit(c, true, false);
  for (const auto& c : index->tokenizers) visit(c, false, true);
  for (const auto& c : index->config_only) visit(c, false, false);

  for (const std::string& path : to_inspect) {
    const HubFile* listed = listing ? find_hub_file(*listing, path) : nullptr;
    FileFinding finding = inspect_snapshot_file(snapshot / path, listed);
    if (!finding.kind) continue;
    ProblemKind kind = *finding.kind;
    if (kind == ProblemKind::kMissing && listed && listed->sha256 && !partial_blobs_for(snapshot, *listed->sha256).empty()) {
      kind = ProblemKind::kPartial;
    }
    check.problems.push_back(problem_for(path, kind, listed, finding.size));
  }
  std::ranges::stable_sort(check.problems, {}, &SnapshotProblem::path);
  auto duplicates = std::ranges::unique(check.problems, {}, &SnapshotProblem::path);
  check.problems.erase(duplicates.begin(), duplicates.end());
  return check;
}

std::string problem_reason(const SnapshotProblem& problem) {
  switch (problem.kind) {
    case ProblemKind::kMissing: return "is missing";
    case ProblemKind::kUnreadable: return "cannot be read";
    case ProblemKind::kEmpty: return "is empty";
    case ProblemKind::kPartial: return "is still a partial download";
    case ProblemKind::kEvicted: return "has been evicted to iCloud and holds no data locally";
    case ProblemKind::kLfsPointer: return "is a Git LFS pointer, not the weights";
    case ProblemKind::kWrongSize: return "is " + format_size(problem.actual_size) + " on disk";
  }
  return "is missing";
}

std::string snapshot_failure_text(const SnapshotCheck& check) {
  std::string summary;
  if (check.error) {
    summary = *check.error;
  } else if (check.problems.empty()) {
    summary = "no files are missing";
  } else {
    const size_t shown = std::min<size_t>(check.problems.size(), 6);
    for (size_t i = 0; i < shown; ++i) {
      const SnapshotProblem& p = check.problems[i];
      if (i > 0) summary += ", ";
      summary += p.path + " " + problem_reason(p);
      if (p.expected_size) summary += " (expected " + format_size(*p.expected_size) + ")";
    }
    if (check.problems.size() > shown) summary += ", and " + std::to_string(check.problems.size() - shown) + " more";
  }
  return "Model installation did not finish: " + summary + ". Retry the download to repair the missing files.";
}

core::Result<std::string> install_result_text(std::string_view model_id, const SnapshotCheck& check,
                                              const std::vector<std::string>& refetched) {
  if (!check.complete()) return core::fail(core::ErrorKind::kOther, snapshot_failure_text(check));
  std::string text = std::string(model_id) + " installed";
  if (!refetched.empty()) {
    text += ", re-fetched ";
    for (size_t i = 0; i < refetched.size(); ++i) text += (i ? ", " : "") + refetched[i];
  }
  return text;
}

core::Status discard_snapshot_file(const fs::path& snapshot, const fs::path& bounding, std::string_view repo_path) {
  if (!is_safe_repo_path(repo_path)) {
    return core::fail(core::ErrorKind::kInvalidArgument, "refusing an unsafe repository path");
  }
  const fs::path file = snapshot / std::string(repo_path);
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(file, ec))) {
    fs::path target = fs::read_symlink(file, ec);
    if (!ec) {
      if (target.is_relative()) target = file.parent_path() / target;
      std::error_code real_ec;
      const fs::path real_target = fs::canonical(target, real_ec);
      std::error_code bound_ec;
      const fs::path real_bound = fs::canonical(bounding, bound_ec);
      if (!real_ec && !bound_ec) {
        auto [bound_end, target_at] = std::ranges::mismatch(real_bound, real_target);
        if (bound_end == real_bound.end() && target_at != real_target.end()) fs::remove(real_target, ec);
      }
    }
  }
  fs::remove(file, ec);
  fs::path partial = file;
  partial += ".incomplete";
  fs::remove(partial, ec);
  return {};
}

}  // namespace velto::image
