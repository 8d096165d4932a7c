/*
 * Walks custom_nodes and its .disabled folder and turns the entries that can name a pack into JSON
 * records. list_custom_nodes first rules out a ComfyUI on another machine; list_node_packs then
 * finds the folder, lets visit collect both places into one vector, sorts it and writes it out. A
 * folder that cannot be opened adds no entries instead of failing the listing, so "packs" may be
 * empty while "available" is true.
 */
#include "comfy/node_pack_list.h"

#include <algorithm>

#include <fmt/format.h>

#include "comfy/comfy_locate.h"
#include "comfy/node_pack_git.h"
#include "comfy/node_pack_git_facts.h"
#include "comfy/node_pack_link.h"
#include "core/lossy_utf8.h"
#include "core/text.h"
#include "engine/model_targets.h"

namespace velto::comfy {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDisabled = ".disabled";

// An absent value becomes JSON null instead of a missing key, so the records have the same keys
// whatever their kind.
nlohmann::ordered_json nullable(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Carries an empty "packs" array, so a reader can loop over it without checking "available" first.
nlohmann::ordered_json unavailable(const std::string& reason) {
  return {{"available", false}, {"reason", reason}, {"packs", nlohmann::ordered_json::array()}};
}

std::optional<std::string> committed_at(const fs::path& pack, process::InstallerRegistry& installers) {
  // "-1" stops at the commit that is checked out, and "%cI" prints its committer date in strict
  // ISO 8601 form.
  auto run = run_pack_git(pack, {"log", "-1", "--format=%cI"}, installers);
  // A git that cannot run or fails costs only the date: the pack is still listed, with a null
  // "committedAt".
  if (!run || run->exit_code != 0) return std::nullopt;
  std::string_view date = core::trim(run->out);
  if (date.empty()) return std::nullopt;
  return std::string(date);
}

std::optional<NodePackEntry> read_entry(const fs::directory_entry& item, bool in_disabled_dir,
                                        process::InstallerRegistry& installers) {
  std::string folder = process::lossy_utf8(item.path().filename().string());
  // This also keeps the ".disabled" folder out of the first pass, as its name starts with a dot;
  // list_node_packs visits it on its own.
  if (!is_safe_pack_folder_name(folder)) return std::nullopt;
  std::error_code error;
  // Follows links, so a pack linked in from elsewhere is treated as the directory it points to.
  auto status = fs::status(item.path(), error);
  if (error) return std::nullopt;

  NodePackEntry entry;
  entry.folder = folder;
  // "Foo.disabled" gets the name "Foo", while `folder` keeps the name on disk, which is what
  // remove_node_pack has to be given.
  entry.name = folder.ends_with(kDisabled) ? folder.substr(0, folder.size() - kDisabled.size()) : folder;
  entry.in_disabled_dir = in_disabled_dir;
  // A pack is off in either of two ways: it lies in the .disabled folder, or its own name ends in
  // ".disabled".
  entry.enabled = !in_disabled_dir && !folder.ends_with(kDisabled);
  if (fs::is_directory(status)) {
    // An error here reads as false, so a file that cannot be examined counts as no requirements.
    entry.has_requirements = fs::is_regular_file(item.path() / "requirements.txt", error);
    if (auto facts = read_pack_git_facts(item.path())) {
      entry.kind = "git";
      entry.origin = std::move(facts->origin);
      entry.branch = std::move(facts->branch);
      entry.commit = std::move(facts->commit);
      entry.committed_at = committed_at(item.path(), installers);
    } else {
      entry.kind = "folder";
    }
    return entry;
  }
  // The suffix is already cut from `name`, so "tool.py.disabled" is still listed as a file pack,
  // while "notes.txt" is dropped.
  if (!entry.name.ends_with(".py")) return std::nullopt;
  entry.kind = "file";
  return entry;
}

void visit(const fs::path& folder, bool in_disabled_dir, std::vector<NodePackEntry>& entries,
           process::InstallerRegistry& installers) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  // `entries` stays as it was, so an install without a .disabled folder still gets its normal
  // listing.
  if (error) return;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    if (auto entry = read_entry(*it, in_disabled_dir, installers)) entries.push_back(std::move(*entry));
  }
}

}  // namespace

std::expected<fs::path, std::string> resolve_pack_comfy_folder(const std::optional<std::string>& held) {
  // A held value of nothing but white space counts as not set and leads to the search.
  if (held && !core::trim(*held).empty()) return fs::path(*held);
  if (auto found = find_comfyui_path()) return *found;
  return std::unexpected("ComfyUI not found. Install ComfyUI first.");
}

nlohmann::ordered_json node_pack_json(const NodePackEntry& entry) {
  return {{"folder", entry.folder},
          {"name", entry.name},
          {"enabled", entry.enabled},
          {"inDisabledDir", entry.in_disabled_dir},
          {"kind", entry.kind},
          {"origin", nullable(entry.origin)},
          {"branch", nullable(entry.branch)},
          {"commit", nullable(entry.commit)},
          {"committedAt", nullable(entry.committed_at)},
          {"hasRequirements", entry.has_requirements}};
}

void node_pack_sort(std::vector<NodePackEntry>& entries) {
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(entries.size());
  // Each name is lowered once here, not again in every comparison.
  for (size_t i = 0; i < entries.size(); ++i) keys.emplace_back(core::to_lower_unicode(entries[i].name), i);
  std::vector<size_t> order(entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts positions, not entries, so the comparison can read `entries` while nothing has moved
  // yet. For "beta", "Alpha" (disabled) and "alpha" (enabled) the order becomes 2, 1, 0: the two
  // equal keys are split by `enabled`.
  std::ranges::stable_sort(order, [&](size_t a, size_t b) {
    if (keys[a].first != keys[b].first) return keys[a].first < keys[b].first;
    return entries[a].enabled && !entries[b].enabled;
  });
  std::vector<NodePackEntry> sorted;
  sorted.reserve(entries.size());
  // `order` holds each position once, so no entry is moved from twice.
  for (size_t i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

nlohmann::ordered_json list_node_packs(const std::optional<std::string>& held, process::InstallerRegistry& installers) {
  auto comfy = resolve_pack_comfy_folder(held);
  if (!comfy) return unavailable(comfy.error());
  const fs::path custom_nodes = *comfy / "custom_nodes";
  std::vector<NodePackEntry> entries;
  visit(custom_nodes, false, entries, installers);
  visit(custom_nodes / ".disabled", true, entries, installers);
  node_pack_sort(entries);
  nlohmann::ordered_json packs = nlohmann::ordered_json::array();
  for (const auto& entry : entries) packs.push_back(node_pack_json(entry));
  return {{"available", true}, {"path", custom_nodes.string()}, {"packs", std::move(packs)}};
}

nlohmann::ordered_json list_custom_nodes(ComfyMembers state) {
  // Has to come before the local search, which could otherwise find a ComfyUI on this machine that
  // is not the one in use.
  if (auto remote = files::comfy_models_dir(state)) {
    return unavailable(fmt::format("Your ComfyUI runs on {}. Velto AI cannot manage node packs on another machine. "
                                   "Install them there, then restart that ComfyUI.",
                                   remote->first));
  }
  return list_node_packs(state.comfyui_path->snapshot(), state.installers);
}

}  // namespace velto::comfy
