#include "files/file_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include <re2/re2.h>

#include "core/errors.h"
#include "core/lossy_utf8.h"
#include "core/text.h"
#include "files/glob_pattern.h"
#include "files/guarded_open.h"
#include "files/workspace_paths.h"

namespace velto::files {
namespace {

using platform::UniqueFd;

constexpr int kListDepth = 5;
constexpr int kSearchDepth = 8;
constexpr uint64_t kSearchFileLimit = 1000000;
constexpr size_t kMatchesPerFile = 10;
constexpr size_t kMatchTextCharacters = 200;
constexpr uint32_t kDefaultSearchFiles = 50;
constexpr int64_t kRegexMemory = 2 * 1048576;  // program and automaton cache, 1 MiB each

std::string reason(int os_error) { return core::error_text(core::os_error(os_error)); }

std::string join(const std::string& base, const std::string& relative) {
  if (relative.empty()) return base;
  if (!base.empty() && base.back() == '/') return base + relative;
  return base + "/" + relative;
}

// The opened base folder and, with the grant, the closed folders below it.
struct Base {
  UniqueFd fd;
  std::string path;       // as the user sees it (lexical)
  std::string real;       // where the descriptor points
  bool whole_computer = false;
  std::vector<fs::path> closed;  // normalised and resolved forms of the deny list

  bool skipped(const std::string& relative) const {
    if (!whole_computer) return false;
    const fs::path real_entry(join(real, relative));
    return std::any_of(closed.begin(), closed.end(),
                       [&](const fs::path& entry) { return path_starts_with(entry, real_entry); });
  }
};

std::vector<fs::path> closed_folders() {
  std::vector<fs::path> out;
  for (const auto& entry : whole_computer_deny_list()) {
    const fs::path normalised = normalize_path_lexically(entry);
    out.push_back(normalised);
    out.push_back(resolve_existing_prefix(normalised));
  }
  return out;
}

struct Opened {
  std::optional<Base> base;   // nothing: not a directory, answered by `answer`
  std::optional<ToolAnswer> answer;
};

// Resolves and opens the base folder of a listing or search. `empty` is the
// answer for a chat folder that does not exist yet.
Opened open_base(const std::string& path, const std::optional<std::string>& chat_id,
                 const std::optional<std::string>& working_directory, CallerOrigin origin,
                 const nlohmann::json& empty) {
  auto target = resolve_chat_target(path, chat_id, working_directory, origin);
  if (!target) return {std::nullopt, std::unexpected(target.error().message)};
  auto fd = open_chat_target(*target, O_RDONLY | O_DIRECTORY);
  if (!fd) {
    if (fd.error().refusal) return {std::nullopt, std::unexpected(*fd.error().refusal)};
    const int error = fd.error().os_error;
    if (error == ENOENT || error == ENOTDIR) {
      if (error == ENOENT && is_chat_workspace_root(target->path, chat_id, working_directory)) {
        return {std::nullopt, ToolAnswer(empty)};
      }
      return {std::nullopt, std::unexpected("Not a directory: " + target->path.string())};
    }
    return {std::nullopt, std::unexpected("Read dir: " + reason(error))};
  }
  Base base;
  base.real = descriptor_path(fd->get()).value_or(target->path.string());
  base.fd = std::move(*fd);
  base.path = target->path.string();
  base.whole_computer = target->whole_computer;
  if (base.whole_computer) base.closed = closed_folders();
  return {std::move(base), std::nullopt};
}

nlohmann::json file_entry(const std::string& full_path, const std::string& name, const struct stat* facts) {
  return nlohmann::json{
      {"name", process::lossy_utf8(name)},
      {"path", process::lossy_utf8(full_path)},
      {"size", facts ? static_cast<uint64_t>(facts->st_size) : uint64_t{0}},
      {"isDir", facts ? S_ISDIR(facts->st_mode) : false},
      {"modified", facts ? unix_seconds(facts->st_mtim) : uint64_t{0}},
  };
}

// The facts of `name` in `dir`, read through a link.
nlohmann::json entry_in(int dir, const std::string& name, const std::string& full_path) {
  struct stat facts {};
  const bool ok = ::fstatat(dir, name.c_str(), &facts, 0) == 0;
  return file_entry(full_path, name, ok ? &facts : nullptr);
}

std::string last_name(const std::string& path) { return fs::path(path).filename().string(); }

struct DirEntry {
  std::string name;
  bool is_dir = false;   // a real folder, not a link to one
  bool is_file = false;  // a regular file, not a link to one
};

// The entries of an open folder in the file system's order, "." and ".."
// left out; nothing when it cannot be read.
std::optional<std::vector<DirEntry>> read_entries(int dir, int* error = nullptr) {
  const int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) {
    if (error) *error = errno;
    return std::nullopt;
  }
  DIR* stream = ::fdopendir(copy);
  if (stream == nullptr) {
    if (error) *error = errno;
    ::close(copy);
    return std::nullopt;
  }
  std::vector<DirEntry> out;
  while (dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    DirEntry item{name};
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat facts {};
      if (::fstatat(dir, name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(facts.st_mode) ? DT_DIR : S_ISREG(facts.st_mode) ? DT_REG : DT_LNK;
      }
    }
    item.is_dir = type == DT_DIR;
    item.is_file = type == DT_REG;
    out.push_back(std::move(item));
  }
  ::closedir(stream);
  return out;
}

UniqueFd open_subfolder(int dir, const std::string& name) {
  return UniqueFd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Depth-first, pre-order, never through a link. The visitor answers false to
// stop the whole walk.
using Visitor = std::function<bool(int dir, const DirEntry& entry, const std::string& relative)>;

bool walk(const Base& base, int dir, const std::string& relative, int depth, int max_depth,
          const Visitor& visit) {
  auto entries = read_entries(dir);
  if (!entries) return true;
  for (const DirEntry& entry : *entries) {
    const std::string child = relative.empty() ? entry.name : relative + "/" + entry.name;
    if (base.skipped(child)) continue;
    if (!visit(dir, entry, child)) return false;
    if (entry.is_dir && depth + 1 < max_depth) {
      UniqueFd sub = open_subfolder(dir, entry.name);
      if (sub && !walk(base, sub.get(), child, depth + 1, max_depth, visit)) return false;
    }
  }
  return true;
}

nlohmann::json listing(nlohmann::json entries) {
  const size_t count = entries.size();
  return nlohmann::json{{"entries", std::move(entries)}, {"count", count}};
}

bool pattern_escapes(const std::string& pattern) {
  if (!pattern.empty() && pattern.front() == '/') return true;
  for (const auto& part : fs::path(pattern)) {
    if (part == "..") return true;
  }
  return false;
}

// Expands the components from `index` on below `dir`, in name order.
void expand(const Base& base, const GlobPattern& pattern, int dir, const std::string& relative,
            size_t index, nlohmann::json& out) {
  if (out.size() >= kListLimit) return;
  const auto& components = pattern.components();
  const std::string full = join(base.path, relative);
  if (index == components.size()) {
    // A match that leaves the base through a link is dropped.
    if (!ensure_inside_workspace(base.path, full)) return;
    struct stat facts {};
    const bool ok = ::fstat(dir, &facts) == 0;
    out.push_back(file_entry(full, last_name(full), ok ? &facts : nullptr));
    return;
  }
  auto entries = read_entries(dir);
  if (!entries) return;
  std::sort(entries->begin(), entries->end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  const auto& component = components[index];
  if (component.any_folders) {
    expand(base, pattern, dir, relative, index + 1, out);
    for (const DirEntry& entry : *entries) {
      if (out.size() >= kListLimit) return;
      const std::string child = relative.empty() ? entry.name : relative + "/" + entry.name;
      if (!entry.is_dir || base.skipped(child)) continue;
      UniqueFd sub = open_subfolder(dir, entry.name);
      if (sub) expand(base, pattern, sub.get(), child, index, out);
    }
    return;
  }
  const bool last = index + 1 == components.size();
  for (const DirEntry& entry : *entries) {
    if (out.size() >= kListLimit) return;
    if (!GlobPattern::matches(component, entry.name)) continue;
    const std::string child = relative.empty() ? entry.name : relative + "/" + entry.name;
    if (base.skipped(child)) continue;
    if (last) {
      const std::string child_full = join(base.path, child);
      if (!ensure_inside_workspace(base.path, child_full)) continue;
      out.push_back(entry_in(dir, entry.name, child_full));
    } else if (entry.is_dir) {
      UniqueFd sub = open_subfolder(dir, entry.name);
      if (sub) expand(base, pattern, sub.get(), child, index + 1, out);
    }
  }
}

// The line's first 200 characters when it is longer than 200 bytes.
std::string shortened(std::string_view line) {
  if (line.size() <= kMatchTextCharacters) return std::string(line);
  size_t at = 0;
  for (size_t characters = 0; characters < kMatchTextCharacters && at < line.size(); ++characters) {
    // The text is valid UTF-8: a byte that starts no longer sequence is ASCII.
    at += std::max<size_t>(1, core::utf8_sequence_width(line, at));
  }
  return std::string(line.substr(0, at));
}

std::optional<nlohmann::json> search_file(int dir, const std::string& name, const RE2& expression) {
  UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat facts {};
  if (::fstat(fd.get(), &facts) == 0 && static_cast<uint64_t>(facts.st_size) > kSearchFileLimit) {
    return std::nullopt;
  }
  auto text = read_descriptor(fd.get(), kSearchFileLimit);
  if (!text || text->size() > kSearchFileLimit || !core::is_valid_utf8(*text)) return std::nullopt;
  nlohmann::json matches = nlohmann::json::array();
  std::string_view rest(*text);
  uint64_t number = 0;
  while (!rest.empty() && matches.size() < kMatchesPerFile) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++number;
    if (RE2::PartialMatch(line, expression)) {
      matches.push_back({{"line", number}, {"text", shortened(line)}});
    }
  }
  if (matches.empty()) return std::nullopt;
  return matches;
}

}  // namespace

ToolAnswer glob_files(const std::string& path, bool recursive, const std::optional<std::string>& pattern,
                      const std::optional<std::string>& chat_id,
                      const std::optional<std::string>& working_directory, CallerOrigin origin) {
  const nlohmann::json empty = listing(nlohmann::json::array());
  Opened opened = open_base(path, chat_id, working_directory, origin, empty);
  if (!opened.base) return *opened.answer;
  const Base& base = *opened.base;
  nlohmann::json entries = nlohmann::json::array();
  if (pattern) {
    if (pattern_escapes(*pattern)) return std::unexpected("Pattern escapes the allowed workspace");
    const auto compiled = GlobPattern::compile(*pattern);
    if (!compiled) return empty;
    expand(base, *compiled, base.fd.get(), "", 0, entries);
    return listing(std::move(entries));
  }
  if (!recursive) {
    int error = 0;
    auto direct = read_entries(base.fd.get(), &error);
    if (!direct) return std::unexpected("Read dir: " + reason(error));
    for (const DirEntry& entry : *direct) {
      if (entries.size() >= kListLimit) break;
      entries.push_back(entry_in(base.fd.get(), entry.name, join(base.path, entry.name)));
    }
    return listing(std::move(entries));
  }
  struct stat facts {};
  const bool ok = ::fstat(base.fd.get(), &facts) == 0;
  entries.push_back(file_entry(base.path, last_name(base.path), ok ? &facts : nullptr));
  walk(base, base.fd.get(), "", 0, kListDepth,
       [&](int dir, const DirEntry& entry, const std::string& relative) {
         if (entries.size() >= kListLimit) return false;
         entries.push_back(entry_in(dir, entry.name, join(base.path, relative)));
         return entries.size() < kListLimit;
       });
  return listing(std::move(entries));
}

ToolAnswer grep_files(const std::string& path, const std::string& pattern,
                      const std::optional<uint32_t>& max_results,
                      const std::optional<std::string>& chat_id,
                      const std::optional<std::string>& working_directory, CallerOrigin origin) {
  const nlohmann::json empty{{"results", nlohmann::json::array()}, {"count", 0}};
  Opened opened = open_base(path, chat_id, working_directory, origin, empty);
  if (!opened.base) return *opened.answer;
  const Base& base = *opened.base;
  RE2::Options options;
  options.set_max_mem(kRegexMemory);
  options.set_log_errors(false);
  const RE2 expression(pattern, options);
  if (!expression.ok()) return std::unexpected("Invalid regex: " + expression.error());
  const uint32_t max_files = max_results.value_or(kDefaultSearchFiles);
  nlohmann::json results = nlohmann::json::array();
  if (max_files == 0) return empty;
  walk(base, base.fd.get(), "", 0, kSearchDepth,
       [&](int dir, const DirEntry& entry, const std::string& relative) {
         if (results.size() >= max_files) return false;
         if (!entry.is_file) return true;
         if (auto matches = search_file(dir, entry.name, expression)) {
           results.push_back(
               {{"file", process::lossy_utf8(join(base.path, relative))}, {"matches", std::move(*matches)}});
         }
         return true;
       });
  const size_t count = results.size();
  return nlohmann::json{{"results", std::move(results)}, {"count", count}};
}

}  // namespace velto::files
