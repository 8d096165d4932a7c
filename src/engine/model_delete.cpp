/*
 * Deletes a GGUF model together with its sibling parts and its projector file. All checks come
 * before the first removal: the model must not be the loaded one, must have a GGUF name and must
 * resolve to a place inside an allowed folder. The list of files is built from the resolved path,
 * so a symbolic link is judged by its target. Removal stops at the first error, with the files
 * before it already gone.
 */
#include "engine/model_delete.h"

#include <algorithm>
#include <system_error>

#include "engine/members.h"
#include "core/errors.h"
#include "core/text.h"
#include "engine/model_folders.h"
#include "engine/model_names.h"

namespace velto::engine {
namespace fs = std::filesystem;
namespace {

constexpr const char* kLoadedText =
    "This model is loaded in the Velto Engine right now. Stop the engine or switch to another "
    "model, then delete it.";

// Also gives nothing for a path that does not exist, since canonical needs an existing file.
std::optional<fs::path> canonical_or_none(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return out;
}

// True when `inside` equals `folder` or lies below it, component by component.
bool contains(const fs::path& folder, const fs::path& inside) {
  // Whole components are compared, so /models does not contain /models-old/a.gguf, which a plain
  // text prefix test would accept.
  auto f = folder.begin();
  auto i = inside.begin();
  for (; f != folder.end(); ++f, ++i) {
    if (f->empty()) continue;  // a trailing separator's empty component
    if (i == inside.end() || *f != *i) return false;
  }
  return true;
}

bool is_gguf_name(const fs::path& path) {
  std::string ext = path.extension().string();
  return core::is_valid_utf8(ext) && core::to_lower_ascii(ext) == ".gguf";
}

}  // namespace

core::Result<nlohmann::ordered_json> delete_bundled_model(
    engine::EngineMembers state, const std::string& path,
    const std::optional<std::vector<std::string>>& extra_dirs) {
  std::optional<std::string> loaded;
  {
    auto engine = state.engine_server.lock();
    // Copied out so that the slot lock is released before the file system is touched.
    if (engine->has_value()) loaded = (*engine)->model_path;
  }
  if (loaded) {
    // The plain text match also catches a loaded model whose path no longer resolves; the
    // canonical match below catches other spellings and links.
    if (*loaded == path) return core::fail(core::ErrorKind::kUnavailable, kLoadedText);
    auto a = canonical_or_none(*loaded);
    auto b = canonical_or_none(path);
    if (a && b && *a == *b) return core::fail(core::ErrorKind::kUnavailable, kLoadedText);
  }

  const std::string models_dir = TRY(engine_models_dir());
  const auto allowed = model_search_dirs(models_dir, extra_dirs.value_or(std::vector<std::string>{}));

  if (!is_gguf_name(fs::path(path))) {
    return core::fail(core::ErrorKind::kInvalidArgument, "Only GGUF model files can be deleted here.");
  }

  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) {
    return core::fail(core::ErrorKind::kNotFound,
                      "That model file could not be found: " + core::error_text(core::os_error(ec)));
  }

  bool inside = false;
  for (const auto& folder : allowed) {
    if (folder.empty()) continue;
    // An allowed folder that does not resolve is skipped, so one missing folder does not block
    // deletion from the others.
    if (auto root = canonical_or_none(folder); root && contains(*root, canonical)) {
      inside = true;
      break;
    }
  }
  if (!inside) {
    return core::fail(
        core::ErrorKind::kInvalidArgument,
        "Velto AI only deletes models inside its own models folder or a folder named under Model "
        "Storage.");
  }

  fs::path parent = canonical.parent_path();
  if (parent.empty() || parent == canonical) {
    return core::fail(core::ErrorKind::kOther, "That model file has no folder.");
  }

  std::vector<fs::path> doomed;
  std::string stem = canonical.stem().string();
  if (!core::is_valid_utf8(stem)) stem.clear();
  // Naming one part takes all parts with the same base and count: for base m and count 3, a part
  // of m with count 4 stays.
  if (auto split = parse_split_gguf_name(stem)) {
    fs::directory_iterator it(parent, ec);
    if (ec) {
      return core::fail(core::ErrorKind::kIo,
                        "Could not read the model folder: " + core::error_text(core::os_error(ec)));
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path& entry = it->path();
      if (!is_gguf_name(entry)) continue;
      std::string entry_stem = entry.stem().string();
      if (!core::is_valid_utf8(entry_stem)) continue;
      auto other = parse_split_gguf_name(entry_stem);
      if (other && other->base == split->base && other->count == split->count) {
        doomed.push_back(entry);
      }
    }
    // Directory order is unspecified, and the projector is looked up from the first entry, so
    // sorting makes that choice repeatable.
    std::sort(doomed.begin(), doomed.end());
  } else {
    doomed.push_back(canonical);
  }

  if (!doomed.empty()) {
    fs::path projector = mmproj_sibling_path(doomed.front());
    if (fs::is_regular_file(projector, ec)) doomed.push_back(projector);
  }

  uint64_t bytes = 0;
  for (const auto& file : doomed) {
    std::error_code size_ec;
    // Read before the removal, as the file has no size afterwards; an unreadable size counts as 0
    // and does not stop the deletion.
    uint64_t size = fs::file_size(file, size_ec);
    if (size_ec) size = 0;
    std::error_code remove_ec;
    fs::remove(file, remove_ec);
    if (remove_ec) {
      return core::fail(core::ErrorKind::kIo, "Could not delete " + file.string() + ": " +
                                                  core::error_text(core::os_error(remove_ec)));
    }
    bytes += size;
  }
  // The projector is counted too: three parts and a projector give "deleted" 4.
  return nlohmann::ordered_json{{"deleted", doomed.size()}, {"bytes", bytes}};
}

}  // namespace velto::engine
