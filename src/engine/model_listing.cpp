/*
 * Lists the GGUF models of the models folder and the extra folders. Each listable folder is
 * scanned under its own budget into plain records and split groups, and complete groups then
 * become records too. All records are sorted and cut to one per name before any model's header is
 * needed, so dropped duplicates cost no reading. The facts taken from a file are kept in a cache
 * shared by all listings, while folder times and folder names are kept for one listing only.
 */
#include "engine/model_listing.h"

#include <algorithm>
#include <mutex>
#include <sys/stat.h>
#include <unordered_map>

#include <system_error>

#include "engine/members.h"
#include "core/text.h"
#include "engine/model_folders.h"
#include "engine/model_names.h"
#include "gguf/gguf_header.h"

namespace velto::engine {
namespace fs = std::filesystem;
namespace {

bool has_gguf_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  return core::is_valid_utf8(ext) && core::to_lower_ascii(ext) == ".gguf";
}

// Measures how deep a path lies, to prefer the shallower of two equal names: "/m/a.gguf" counts 2
// and "/m/x/a.gguf" counts 3.
size_t separator_count(std::string_view path) {
  return static_cast<size_t>(std::count_if(path.begin(), path.end(),
                                           [](char c) { return c == '/' || c == '\\'; }));
}

// Adds one record for each split set with all its parts. Repeated part numbers are removed first,
// so the size can be compared with the count in the key: of 3 parts, {1,2,3} passes while {1,3} or
// {1,1,2} is left out. A group is created together with its first entry, so front() has something
// to read.
void resolve_groups(SplitGroups& groups, std::vector<ModelRecord>& records) {
  for (auto& [key, group] : groups) {
    auto& parts = group.parts;
    std::sort(parts.begin(), parts.end());
    parts.erase(std::unique(parts.begin(), parts.end()), parts.end());
    const uint32_t count = std::get<2>(key);
    if (parts.size() != count || parts.front() != 1 || !group.first_part_path) continue;
    // The set appears as one model: the shared base name, the path of part 1 and the sizes of the
    // parts added up. The caller fills in the folder index.
    records.push_back({std::get<1>(key), *group.first_part_path, group.total_size, 0});
  }
}

const char* status_text(FolderAccess access) {
  return access == FolderAccess::kDenied ? "denied" : "unreachable";
}

// What the listing reads inside a model file (its trained context) and
// beside it (whether an image part is there), kept while the file and its
// folder are unchanged, so listing again costs a stat per file instead of
// opening every file and listing every folder once per model.
struct ListedFacts {
  // Empty when the header cannot be read or gives no context length; the listing then shows null.
  std::optional<uint32_t> ctx;
  bool image_part = false;
};

// Identifies one state of a model file and its folder; a difference in any field makes the cached
// facts stale. The inode shows a file replaced under the same name, and the change time shows a
// rewrite whose modification time was set back.
struct ListedStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  // Adding, removing or renaming a file beside the model changes this.
  int64_t folder_mtime_ns = 0;
  friend bool operator==(const ListedStamp&, const ListedStamp&) = default;
};

// Keyed by path. The mutex guards `entries` and is held only for a lookup or a store, not while
// files are read.
struct ListedFactsCache {
  std::mutex mutex;
  std::unordered_map<std::string, std::pair<ListedStamp, ListedFacts>> entries;
};

ListedFactsCache& listed_facts_cache() {
  static ListedFactsCache cache;
  return cache;
}

constexpr size_t kListedFactsLimit = 50000;

// The seconds are widened to 64 bits before multiplying: 2 s and 5 ns give 2'000'000'005.
int64_t listed_time_ns(const timespec& time) { return int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec; }

// `listed` keeps each folder's GGUF names for the rest of one listing.
ListedFacts read_listed_facts(const std::string& path, GgufFolderNames& listed) {
  ListedFacts facts;
  auto header = gguf::read_gguf_header(path, false);
  // A header that fails to read does not stop the search for an image part.
  if (header) facts.ctx = header->context_length;
  facts.image_part = find_mmproj_file(path, listed).has_value();
  return facts;
}

// `folder_times` holds the folders already looked at by this listing.
ListedFacts listed_facts(const std::string& path, std::unordered_map<std::string, std::optional<int64_t>>& folder_times,
                         GgufFolderNames& listed) {
  struct stat file_info {};
  // Without a stamp there is nothing to compare later, so the facts are read directly and not
  // stored.
  if (::stat(path.c_str(), &file_info) != 0) return read_listed_facts(path, listed);
  const std::string folder = fs::path(path).parent_path().string();
  auto known = folder_times.find(folder);
  // A folder is looked at once per listing however many models it holds. A failed stat is
  // remembered as an empty time, and its models are then read without the cache.
  if (known == folder_times.end()) {
    struct stat folder_info {};
    std::optional<int64_t> time;
    if (::stat(folder.c_str(), &folder_info) == 0) time = listed_time_ns(folder_info.st_mtim);
    known = folder_times.emplace(folder, time).first;
  }
  if (!known->second) return read_listed_facts(path, listed);
  const ListedStamp stamp{file_info.st_dev,
                         file_info.st_ino,
                         file_info.st_size,
                         listed_time_ns(file_info.st_mtim),
                         listed_time_ns(file_info.st_ctim),
                         *known->second};
  auto& cache = listed_facts_cache();
  {
    std::lock_guard lock(cache.mutex);
    auto found = cache.entries.find(path);
    if (found != cache.entries.end() && found->second.first == stamp) return found->second.second;
  }
  // Read with the lock released, so slow files do not hold up other listings; two of them may read
  // the same file, and the later store wins. The stamp was taken before reading, so a change made
  // meanwhile leaves an outdated stamp and the next listing reads again.
  ListedFacts facts = read_listed_facts(path, listed);
  std::lock_guard lock(cache.mutex);
  // A full cache is emptied as a whole, which also gets rid of paths that no longer exist.
  if (cache.entries.size() >= kListedFactsLimit) cache.entries.clear();
  cache.entries.insert_or_assign(path, std::pair{stamp, facts});
  return facts;
}

}  // namespace

// Adds what it finds to `records` and `groups`. Depth 0 is the folder itself, so with a limit of 2
// "/m/a/b/x.gguf" is found and "/m/a/b/c/x.gguf" is not. The limit also ends the walk when folder
// links form a loop.
void scan_engine_models(const fs::path& folder, uint32_t depth, uint32_t depth_limit,
                        ScanBudget& budget, std::vector<ModelRecord>& records,
                        SplitGroups& groups) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // A nested call may have used up the budget, and this makes the outer levels stop as well.
    if (budget.truncated) return;
    // Folders and unrelated files cost an entry too. The test comes before the decrement, so the
    // count cannot wrap below 0, and a folder with exactly as many entries as allowed is not
    // marked truncated.
    if (budget.remaining == 0 || std::chrono::steady_clock::now() >= budget.deadline) {
      budget.truncated = true;
      return;
    }
    --budget.remaining;

    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    if (entry.is_directory(type_ec)) {
      if (depth < depth_limit) {
        scan_engine_models(entry.path(), depth + 1, depth_limit, budget, records, groups);
      }
      continue;
    }
    if (!entry.is_regular_file(type_ec) || !has_gguf_extension(entry.path())) continue;

    std::string file_name = entry.path().filename().string();
    // Projectors are not models of their own; they show up as the image part of the model they
    // belong to.
    if (core::is_valid_utf8(file_name) && is_mmproj_name(file_name)) continue;
    std::string name = entry.path().stem().string();
    if (name.empty() || !core::is_valid_utf8(name)) continue;

    std::error_code size_ec;
    uint64_t size = fs::file_size(entry.path(), size_ec);
    // Falls back to the size of the entry itself, then to 0, so the model stays listed.
    if (size_ec) {
      struct stat info {};
      size = ::lstat(entry.path().c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    }
    std::string path = entry.path().string();

    if (auto split = parse_split_gguf_name(name)) {
      // The folder is part of the key, so sets with the same base name in two folders are not
      // mixed into one.
      SplitGroup& group =
          groups[{entry.path().parent_path().string(), split->base, split->count}];
      group.parts.push_back(split->part);
      if (split->part == 1) group.first_part_path = path;
      group.total_size += size;
    } else {
      records.push_back({std::move(name), std::move(path), size, 0});
    }
  }
}

// Returns the argument after the first "--mmproj", or nothing when the flag is missing or comes
// last.
std::optional<std::string> mmproj_arg(const std::vector<std::string>& args) {
  auto it = std::find(args.begin(), args.end(), "--mmproj");
  if (it == args.end() || it + 1 == args.end()) return std::nullopt;
  return *(it + 1);
}

core::Result<nlohmann::ordered_json> list_bundled_models(
    engine::EngineMembers state, const std::optional<std::vector<std::string>>& extra_dirs,
    const ScanLimits& limits) {
  const std::string models_dir = TRY(engine_models_dir());

  std::optional<std::string> loaded_path;
  bool loaded_with_projector = false;
  {
    // The record is locked only while these two values are copied, so the scan does not hold up
    // the engine.
    auto engine = state.engine_server.lock();
    if (engine->has_value()) {
      loaded_path = (*engine)->model_path;
      loaded_with_projector = mmproj_arg((*engine)->args).has_value();
    }
  }

  const auto folders = model_search_dirs(models_dir, extra_dirs.value_or(std::vector<std::string>{}));
  nlohmann::ordered_json dirs = nlohmann::ordered_json::array();
  std::vector<ModelRecord> all;
  for (size_t index = 0; index < folders.size(); ++index) {
    const std::string& folder = folders[index];
    const char* status = "ok";
    if (folder.empty() || !is_absolute_path_text(folder)) {
      status = "unusable";
    } else if (auto access = probe_folder_access(folder); access != FolderAccess::kListable) {
      status = status_text(access);
    } else {
      // Each folder gets a fresh budget, so a huge one cannot use up the share of those after it.
      ScanBudget budget{std::chrono::steady_clock::now() + limits.time, limits.entries, false};
      std::vector<ModelRecord> records;
      SplitGroups groups;
      // Index 0 is the models folder, searched two levels down; extra folders are searched four
      // levels down.
      scan_engine_models(folder, 0, index == 0 ? 2 : 4, budget, records, groups);
      resolve_groups(groups, records);
      for (auto& record : records) {
        record.folder_index = index;
        all.push_back(std::move(record));
      }
      if (budget.truncated) status = "truncated";
    }
    dirs.push_back(nlohmann::ordered_json{{"path", folder}, {"status", status}});
  }

  // Name comes first because unique drops only neighbours, and the remaining keys choose the
  // survivor: the earlier folder, then the shallower path, then the smaller path text. A model in
  // the models folder thus hides one of the same name in an extra folder.
  std::sort(all.begin(), all.end(), [](const ModelRecord& a, const ModelRecord& b) {
    if (a.name != b.name) return a.name < b.name;
    if (a.folder_index != b.folder_index) return a.folder_index < b.folder_index;
    size_t sa = separator_count(a.path), sb = separator_count(b.path);
    if (sa != sb) return sa < sb;
    return a.path < b.path;
  });
  all.erase(std::unique(all.begin(), all.end(),
                        [](const ModelRecord& a, const ModelRecord& b) { return a.name == b.name; }),
            all.end());

  nlohmann::ordered_json models = nlohmann::ordered_json::array();
  std::unordered_map<std::string, std::optional<int64_t>> folder_times;
  GgufFolderNames listed;
  for (const auto& record : all) {
    bool loaded = loaded_path && *loaded_path == record.path;
    const ListedFacts facts = listed_facts(record.path, folder_times, listed);
    nlohmann::ordered_json ctx = nullptr;
    if (facts.ctx) ctx = *facts.ctx;
    const bool image_part = facts.image_part;
    // For the loaded model, "vision" tells whether the engine was started with a projector, not
    // whether one lies beside the file. Loaded without "--mmproj", a model with a projector shows
    // vision false and imagePart true.
    models.push_back(nlohmann::ordered_json{{"name", record.name},
                                            {"path", record.path},
                                            {"size", record.size},
                                            {"loaded", loaded},
                                            {"ctx_train", ctx},
                                            {"vision", loaded ? loaded_with_projector : image_part},
                                            {"imagePart", image_part}});
  }
  return nlohmann::ordered_json{{"dir", models_dir}, {"dirs", dirs}, {"models", models}};
}

}  // namespace velto::engine
