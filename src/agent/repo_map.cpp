#include "agent/repo_map.h"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "core/text.h"

namespace velto::agent {
namespace {

namespace fs = std::filesystem;

constexpr double kDamping = 0.85;
constexpr double kConvergence = 1e-6;
constexpr int kMostIterations = 50;
constexpr size_t kSnippetLines = 40;
constexpr size_t kCommentStop = 120;
constexpr size_t kSnippetCut = 160;

constexpr std::string_view kTruncatedNote =
    "Only the first 20000 files were scanned — this folder is far larger than a project. Point the working "
    "directory at the project root for a complete map.";

constexpr std::array<std::string_view, 18> kSkippedNames = {
    ".git", "node_modules", "target", ".next", "dist", "build", "out", ".turbo", ".cache",
    ".venv", "venv", "__pycache__", ".pytest_cache", ".idea", ".vscode", "coverage", "test-results",
    "playwright-report"};

struct Patterns {
  RE2 python_from{R"((?m)^\s*from\s+(\.+)?([A-Za-z_][A-Za-z0-9_.]*)\s+import)"};
  RE2 python_import{R"((?m)^\s*import\s+([A-Za-z_][A-Za-z0-9_.]*))"};
  RE2 script_from{R"((?m)^\s*(?:import|export)[\s\S]*?from\s*['"]([^'"]+)['"])"};
  RE2 script_require{R"(require\(\s*['"]([^'"]+)['"]\s*\))"};
  RE2 script_dynamic{R"(import\(\s*['"]([^'"]+)['"]\s*\))"};
  RE2 rust_use{R"((?m)^\s*use\s+(crate|super|self)::([A-Za-z0-9_:]+))"};
  RE2 rust_mod{R"((?m)^\s*(?:pub\s+)?mod\s+([A-Za-z_][A-Za-z0-9_]*)\s*;)"};
};

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

bool skipped_name(const std::string& name) {
  if (name.starts_with('.') && name != "." && name != "..") return true;
  return std::find(kSkippedNames.begin(), kSkippedNames.end(), name) != kSkippedNames.end();
}

// The key without its last component ("" for a top-level file).
std::string folder_of(std::string_view key) {
  const auto slash = key.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(key.substr(0, slash));
}

std::string join(const std::string& base, const std::string& rest) {
  return base.empty() ? rest : base + "/" + rest;
}

std::optional<std::string> first_present(const std::vector<std::string>& candidates,
                                         const std::unordered_set<std::string>& keys) {
  for (const auto& candidate : candidates) {
    if (keys.contains(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string replace_all_in_map_text(std::string text, char from, char to) {
  std::replace(text.begin(), text.end(), from, to);
  return text;
}

std::optional<std::string> resolve_python(const std::string& key, const std::string& dots,
                                          const std::string& module, const std::unordered_set<std::string>& keys) {
  const std::string path = replace_all_in_map_text(module, '.', '/');
  std::string base_path = path;
  if (!dots.empty()) {
    std::string base = folder_of(key);
    for (size_t up = 1; up < dots.size(); ++up) {
      if (base.empty()) return std::nullopt;
      base = folder_of(base);
    }
    base_path = join(base, path);
  }
  return first_present({base_path + ".py", base_path + "/__init__.py", "src/" + path + ".py"}, keys);
}

std::optional<std::string> resolve_script(const std::string& key, const std::string& specifier,
                                          const std::unordered_set<std::string>& keys) {
  if (!specifier.starts_with('.')) return std::nullopt;
  const std::string joined = join(folder_of(key), specifier);
  std::vector<std::string> parts;
  std::string part;
  auto flush = [&] {
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(part);
    }
    part.clear();
  };
  for (char c : joined) {
    if (c == '/' || c == '\\') {
      flush();
    } else {
      part += c;
    }
  }
  flush();
  std::string path;
  for (const auto& piece : parts) path = join(path, piece);
  std::vector<std::string> candidates;
  for (std::string_view suffix : {"", ".ts", ".tsx", ".js", ".jsx", ".mjs", ".cjs"}) {
    candidates.push_back(path + std::string(suffix));
    candidates.push_back(path + "/index" + std::string(suffix));
  }
  return first_present(candidates, keys);
}

std::optional<std::string> resolve_rust_use(const std::string& key, const std::string& anchor,
                                            const std::string& path, const std::unordered_set<std::string>& keys) {
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    const auto at = path.find("::", start);
    parts.push_back(path.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 2;
  }
  if (parts.size() < 2) return std::nullopt;
  std::string module;
  for (size_t i = 0; i + 1 < parts.size(); ++i) module = i == 0 ? parts[i] : module + "/" + parts[i];
  std::string base;
  if (anchor == "self") {
    base = folder_of(key);
  } else if (anchor == "super") {
    const std::string folder = folder_of(key);
    base = folder.empty() ? std::string() : folder_of(folder);
  } else {
    std::string prefix;
    size_t start = 0;
    for (;;) {
      const auto slash = key.find('/', start);
      const std::string component = key.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      prefix = join(prefix, component);
      if (component == "src") {
        base = prefix;
        break;
      }
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
  }
  const std::string base_path = join(base, module);
  return first_present({base_path + ".rs", base_path + "/mod.rs"}, keys);
}

std::string extension_of(const std::string& key) {
  const std::string name = key.substr(key.rfind('/') == std::string::npos ? 0 : key.rfind('/') + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !core::is_valid_utf8(text)) return std::nullopt;
  return text;
}

struct Walk {
  std::vector<std::string> keys;
  bool truncated = false;
};

Walk walk_folder(const fs::path& folder) {
  Walk walk;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  const fs::recursive_directory_iterator end;
  while (!error && it != end) {
    const fs::directory_entry& entry = *it;
    if (skipped_name(entry.path().filename().string())) {
      it.disable_recursion_pending();
    } else if (!entry.is_symlink(error) && entry.is_regular_file(error)) {
      std::string key = replace_all_in_map_text(entry.path().lexically_relative(folder).string(), '\\', '/');
      if (!key.empty()) walk.keys.push_back(std::move(key));
      if (walk.keys.size() >= kRepoMapFileCap) {
        walk.truncated = true;
        break;
      }
    }
    error.clear();
    it.increment(error);
    // An entry that cannot be read is skipped; the walk goes on.
    if (error) error.clear();
  }
  return walk;
}

}  // namespace

std::unordered_set<std::string> resolve_imports(const std::string& key, std::string_view text,
                                                const std::unordered_set<std::string>& keys) {
  std::unordered_set<std::string> out;
  auto add = [&](const std::optional<std::string>& target) {
    if (target) out.insert(*target);
  };
  const std::string extension = extension_of(key);
  const Patterns& re = patterns();
  if (extension == "py") {
    re2::StringPiece input(text.data(), text.size());
    std::string dots, module;
    while (RE2::FindAndConsume(&input, re.python_from, &dots, &module)) add(resolve_python(key, dots, module, keys));
    input = re2::StringPiece(text.data(), text.size());
    while (RE2::FindAndConsume(&input, re.python_import, &module)) add(resolve_python(key, "", module, keys));
  } else if (extension == "ts" || extension == "tsx" || extension == "js" || extension == "jsx" ||
             extension == "mjs" || extension == "cjs") {
    for (const RE2* pattern : {&re.script_from, &re.script_require, &re.script_dynamic}) {
      re2::StringPiece input(text.data(), text.size());
      std::string specifier;
      while (RE2::FindAndConsume(&input, *pattern, &specifier)) add(resolve_script(key, specifier, keys));
    }
  } else if (extension == "rs") {
    re2::StringPiece input(text.data(), text.size());
    std::string anchor, path;
    while (RE2::FindAndConsume(&input, re.rust_use, &anchor, &path)) add(resolve_rust_use(key, anchor, path, keys));
    input = re2::StringPiece(text.data(), text.size());
    std::string name;
    const std::string folder = folder_of(key);
    while (RE2::FindAndConsume(&input, re.rust_mod, &name)) {
      for (const std::string& candidate : {join(folder, name + ".rs"), join(folder, name + "/mod.rs")}) {
        if (keys.contains(candidate)) out.insert(candidate);
      }
    }
  }
  return out;
}

std::unordered_map<std::string, double> page_rank(const ImportGraph& graph) {
  std::unordered_map<std::string, double> rank;
  const size_t n = graph.size();
  if (n == 0) return rank;
  std::vector<std::string> nodes;
  std::unordered_map<std::string, size_t> index;
  for (const auto& [key, out] : graph) {
    index[key] = nodes.size();
    nodes.push_back(key);
  }
  std::vector<std::vector<size_t>> importers(n);
  std::vector<size_t> out_degree(n, 0);
  for (const auto& [key, out] : graph) {
    const size_t from = index[key];
    out_degree[from] = out.size();
    for (const auto& target : out) {
      if (auto it = index.find(target); it != index.end()) importers[it->second].push_back(from);
    }
  }
  const double size = static_cast<double>(n);
  std::vector<double> current(n, 1.0 / size), next(n, 0.0);
  for (int iteration = 0; iteration < kMostIterations; ++iteration) {
    double dangling = 0;
    for (size_t v = 0; v < n; ++v) {
      if (out_degree[v] == 0) dangling += current[v];
    }
    double change = 0;
    for (size_t v = 0; v < n; ++v) {
      double incoming = 0;
      for (size_t u : importers[v]) incoming += current[u] / static_cast<double>(out_degree[u]);
      next[v] = kDamping * (incoming + dangling / size) + (1.0 - kDamping) / size;
      change += std::fabs(next[v] - current[v]);
    }
    std::swap(current, next);
    if (change < kConvergence) break;
  }
  for (size_t v = 0; v < n; ++v) rank[nodes[v]] = current[v];
  return rank;
}

std::string file_snippet(std::string_view text) {
  std::string collected;
  size_t start = 0;
  for (size_t line_number = 0; line_number < kSnippetLines && start <= text.size(); ++line_number) {
    if (start == text.size()) break;
    const auto end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? text.size() : end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = core::trim(line);
    if (line.empty()) continue;
    const bool comment = line.starts_with("//") || line.starts_with("#") || line.starts_with("/*") ||
                         line.starts_with("*") || (line.size() >= 3 && line.starts_with("\"\"\""));
    if (!comment) {
      if (collected.empty()) collected = line;
      break;
    }
    collected += line;
    if (collected.size() >= kCommentStop) break;
    collected += ' ';
  }
  if (collected.size() > kSnippetCut) {
    size_t cut = kSnippetCut;
    while (cut > 0 && (static_cast<unsigned char>(collected[cut]) & 0xC0) == 0x80) --cut;
    collected = collected.substr(0, cut) + "…";
  }
  return std::string(core::trim(collected));
}

RepoMapResult build_repo_map(const fs::path& folder, const std::optional<std::string>& query, size_t limit) {
  RepoMapResult result;
  Walk walk = walk_folder(folder);
  result.truncated = walk.truncated;
  const std::unordered_set<std::string> keys(walk.keys.begin(), walk.keys.end());
  ImportGraph graph;
  for (const auto& key : walk.keys) {
    auto& out = graph[key];
    const std::string extension = extension_of(key);
    if (extension != "ts" && extension != "tsx" && extension != "js" && extension != "jsx" && extension != "mjs" &&
        extension != "cjs" && extension != "rs" && extension != "py") {
      continue;
    }
    std::error_code error;
    const auto size = fs::file_size(folder / key, error);
    if (error || size > kRepoMapParseLimit) continue;
    if (auto text = read_text(folder / key)) out = resolve_imports(key, *text, keys);
  }
  const auto ranks = page_rank(graph);
  std::vector<std::pair<std::string, double>> entries(ranks.begin(), ranks.end());
  if (query && !core::trim(*query).empty()) {
    const std::string needle = core::to_lower_unicode(*query);
    std::erase_if(entries, [&](const auto& entry) {
      return core::to_lower_unicode(entry.first).find(needle) == std::string::npos;
    });
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    if (a.second > b.second) return true;
    if (a.second < b.second) return false;
    return a.first < b.first;
  });
  if (entries.size() > limit) entries.resize(limit);
  for (auto& [key, score] : entries) {
    const auto text = read_text(folder / key);
    result.files.push_back({key, score, text ? file_snippet(*text) : std::string()});
  }
  return result;
}

core::Result<nlohmann::json> repo_map(const RepoMapArgs& args) {
  if (!args.working_directory) return core::fail(core::ErrorKind::kInvalidArgument, "workingDirectory is required");
  std::error_code error;
  if (!fs::is_directory(*args.working_directory, error)) {
    return core::fail(core::ErrorKind::kInvalidArgument,
                      "workingDirectory is not a directory: " + *args.working_directory);
  }
  const uint64_t limit = std::clamp<uint64_t>(args.limit.value_or(kRepoMapDefaultLimit), 1, 200);
  try {
    RepoMapResult result = build_repo_map(*args.working_directory, args.query, limit);
    nlohmann::json files = nlohmann::json::array();
    for (const auto& file : result.files) {
      files.push_back({{"path", file.path}, {"score", file.score}, {"snippet", file.snippet}});
    }
    const size_t count = files.size();
    return nlohmann::json{{"files", std::move(files)},
                          {"count", count},
                          {"truncated", result.truncated},
                          {"note", result.truncated ? nlohmann::json(kTruncatedNote) : nlohmann::json(nullptr)}};
  } catch (const std::exception& failure) {
    return core::fail(core::ErrorKind::kOther, std::string("repo_map task: ") + failure.what());
  }
}

}  // namespace velto::agent
