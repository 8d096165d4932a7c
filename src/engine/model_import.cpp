/*
 * Finds models that Ollama and LM Studio keep under the user's profile, and brings a chosen file
 * into an engine folder as a hard link. Listing walks both stores, turns usable entries into
 * candidates and marks those whose file name is already taken. Listing and importing both get the
 * folder from import_target_dir and the file name from import_file_name; if one stopped doing so,
 * already_imported would no longer match what an import runs into.
 */
#include "engine/model_import.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>

#include "core/errors.h"
#include "core/json_duplicates.h"
#include "core/paths.h"
#include "core/text.h"
#include "engine/model_folders.h"
#include "engine/model_names.h"

namespace velto::engine {
namespace fs = std::filesystem;
namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// symlink_status does not follow links, so a link whose target is gone still counts as a taken
// name.
bool exists_no_error(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// One model on offer. The name is the display text that import_file_name later turns into a file
// name, and the path is the file an import would link.
struct Candidate {
  std::string name;
  std::string source;
  std::string path;
  uint64_t size = 0;
};

// Depth-first walk below `root` with an explicit stack; folder links are
// followed, each folder (device, inode) entered once. Calls `on_file` for
// every other entry.
template <typename OnFile>
void walk_store(const fs::path& root, OnFile on_file) {
  std::set<std::pair<dev_t, ino_t>> visited;
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    fs::path folder = std::move(stack.back());
    stack.pop_back();
    struct stat info {};
    // stat follows links, so a link back to a parent folder yields a pair already in the set and
    // is skipped; without this such a loop would never end. A folder that cannot be read is
    // skipped the same way.
    if (::stat(folder.c_str(), &info) != 0 || !visited.insert({info.st_dev, info.st_ino}).second) {
      continue;
    }
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    std::vector<fs::path> subfolders;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code type_ec;
      // is_directory follows links too, which is how linked folders get onto the stack. A broken
      // link answers false and goes to on_file, so the callbacks must cope with entries that
      // cannot be opened.
      if (it->is_directory(type_ec)) {
        subfolders.push_back(it->path());
      } else {
        on_file(*it);
      }
    }
    // Reverse so the stack takes subfolders in listing order.
    stack.insert(stack.end(), std::make_move_iterator(subfolders.rbegin()),
                 std::make_move_iterator(subfolders.rend()));
  }
}

bool is_ollama_digest(const std::string& digest) {
  // The digest later becomes part of a path. With exactly 71 characters, 7 for the prefix and 64
  // hex digits, it has no room for a "/" or "..".
  if (digest.size() != 7 + 64 || !digest.starts_with("sha256:")) return false;
  return std::all_of(digest.begin() + 7, digest.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

std::optional<std::string> read_small_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file gives an empty text, not nullopt, and is then dropped by the caller's JSON
  // checks.
  if (in.bad()) return std::nullopt;
  return text.str();
}

// Each file below "manifests" describes one model and names its data by digest. The display name
// joins the last two parts of the manifest's path, so ".../llama3/8b" becomes "llama3-8b". A
// manifest that fails a check is left out without ending the walk.
std::vector<Candidate> ollama_candidates(const fs::path& profile) {
  const fs::path models = profile / ".ollama" / "models";
  std::vector<Candidate> out;
  walk_store(models / "manifests", [&](const fs::directory_entry& entry) {
    auto text = read_small_file(entry.path());
    if (!text) return;
    auto manifest = core::parse_json_bounded(*text);
    if (manifest.is_discarded() || !manifest.is_object()) return;
    auto layers = manifest.find("layers");
    if (layers == manifest.end() || !layers->is_array()) return;
    std::optional<std::string> digest;
    for (const auto& layer : *layers) {
      if (!layer.is_object()) continue;
      auto media = layer.find("mediaType");
      auto dig = layer.find("digest");
      // A manifest may list other kinds of layer, so only this media type counts, and the first
      // such layer with a text digest is taken. A mediaType that is not a string simply compares
      // unequal.
      if (media != layer.end() && *media == "application/vnd.ollama.image.model" &&
          dig != layer.end() && dig->is_string()) {
        digest = dig->get<std::string>();
        break;
      }
    }
    if (!digest || !is_ollama_digest(*digest)) return;
    std::string blob_name = *digest;
    // The blob's file name has "-" where the digest has ":", so "sha256:ab..." is looked up as
    // "sha256-ab...".
    std::replace(blob_name.begin(), blob_name.end(), ':', '-');
    fs::path blob = models / "blobs" / blob_name;
    std::error_code ec;
    uint64_t size = fs::file_size(blob, ec);
    // A manifest whose blob is missing offers nothing to link, so it is dropped.
    if (ec) return;
    std::string file = entry.path().filename().string();
    std::string parent = entry.path().parent_path().filename().string();
    if (file.empty() || parent.empty() || !core::is_valid_utf8(file) || !core::is_valid_utf8(parent)) {
      return;
    }
    out.push_back({parent + "-" + file, "ollama", blob.string(), size});
  });
  return out;
}

std::vector<Candidate> lmstudio_candidates(const fs::path& profile) {
  fs::path root = profile / ".lmstudio" / "models";
  std::error_code ec;
  // The second location is used only when the first is not a folder; the two are not merged. If
  // neither exists, the walk ends at its first stat and the list is empty.
  if (!fs::is_directory(root, ec)) root = profile / ".cache" / "lm-studio" / "models";
  std::vector<Candidate> out;
  walk_store(root, [&](const fs::directory_entry& entry) {
    std::string ext = entry.path().extension().string();
    if (!core::is_valid_utf8(ext) || core::to_lower_ascii(ext) != ".gguf") return;
    std::string file = entry.path().filename().string();
    // A projector is not offered by itself, since import_local_model links it along with its
    // model.
    if (core::is_valid_utf8(file) && is_mmproj_name(file)) return;
    std::string name = entry.path().stem().string();
    // The name goes into the JSON answer, and nlohmann's dump throws on invalid UTF-8 by default.
    if (name.empty() || !core::is_valid_utf8(name)) return;
    std::error_code size_ec;
    uint64_t size = entry.file_size(size_ec);
    // An unreadable size does not hide the model; it is listed with 0.
    if (size_ec) size = 0;
    out.push_back({name, "lmstudio", entry.path().string(), size});
  });
  return out;
}

}  // namespace

// Separators become "-", other characters outside the kept set are dropped, and "-" and "." are
// cut from both ends. "../Qwen 2.5 é" maps to "..-Qwen-2.5-", is trimmed to "Qwen-2.5" and ends as
// "Qwen-2.5.gguf". The result holds no "/" and does not start with a dot, so it stays a visible
// file directly inside the target folder.
std::string import_file_name(std::string_view display_name) {
  std::string mapped;
  for (char c : display_name) {
    if (c == ' ' || c == '/' || c == ':' || c == '\\') {
      mapped.push_back('-');
    } else if (is_ascii_alnum(c) || c == '.' || c == '-' || c == '_') {
      mapped.push_back(c);
    }
  }
  size_t start = mapped.find_first_not_of("-.");
  // Nothing usable is left of a name like "..." or one written wholly in non-ASCII letters, so all
  // of these share one fallback name.
  if (start == std::string::npos) return "model.gguf";
  size_t end = mapped.find_last_not_of("-.");
  std::string name = mapped.substr(start, end - start + 1);
  // The test ignores case, so "X.GGUF" stays as it is and does not become "X.GGUF.gguf".
  if (!core::to_lower_ascii(name).ends_with(".gguf")) name += ".gguf";
  return name;
}

std::optional<fs::path> user_profile_folder() {
  if (auto home = core::profile_folder()) return home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // getpwuid_r also returns 0 when the user has no entry and then leaves `found` null, so both are
  // tested. The strings of the entry lie in `buffer`, so the folder is copied into a path before
  // the buffer goes away.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

core::Result<std::string> import_target_dir(const std::optional<std::string>& dest_dir) {
  std::string trimmed(dest_dir ? core::trim(*dest_dir) : std::string_view{});
  // Either branch creates the folder before returning it, so callers can link into the result at
  // once.
  if (trimmed.empty()) return engine_models_dir();
  std::error_code ec;
  fs::create_directories(trimmed, ec);
  if (ec) {
    return core::fail(core::ErrorKind::kIo,
                      "Create Velto Engine folder " + trimmed + ": " + core::error_text(core::os_error(ec)));
  }
  return trimmed;
}

core::Result<nlohmann::ordered_json> import_local_model(const std::string& path, const std::string& name,
                                                        const std::optional<std::string>& dest_dir) {
  const std::string target_dir = TRY(import_target_dir(dest_dir));

  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    return core::fail(core::ErrorKind::kNotFound, "Source model not found: " + path);
  }

  const std::string file_name = import_file_name(name);
  const fs::path target = fs::path(target_dir) / file_name;
  // link() refuses a taken name as well, so a file that appears after this check is not
  // overwritten. Checking first gives an answer that names the clash.
  if (exists_no_error(target)) {
    return core::fail(core::ErrorKind::kInvalidArgument,
                      "A model named " + file_name + " already exists in the Velto Engine models folder");
  }
  // Both names then share one inode: the import takes no extra room for the data, and removing
  // either name leaves the other usable.
  if (::link(path.c_str(), target.c_str()) != 0) {
    // errno is saved first because building the message may change it.
    const int code = errno;
    return core::fail(
        core::ErrorKind::kIo,
        "Could not link the model into the Velto Engine folder (" + core::os_display_text(code) +
            "). Linking needs the model file and the Velto Engine folder on the same drive. Set the "
            "Velto Engine folder (Settings, AI Backends, Model Storage) to a folder on the drive of the "
            "model file and import again, or copy the file into the Velto Engine folder yourself.");
  }
  // The projector is looked up beside the source but named after the target, so it still pairs
  // with the model once that has a new name.
  if (auto projector = find_mmproj_file(path)) {
    // The projector is a bonus: the model itself is imported either way.
    (void)::link(projector->c_str(), mmproj_sibling_path(target).c_str());
  }
  return nlohmann::ordered_json{{"path", target.string()}};
}

core::Result<nlohmann::ordered_json> list_importable_models(const std::optional<std::string>& dest_dir) {
  const std::string target_dir = TRY(import_target_dir(dest_dir));
  const std::string models_dir = TRY(engine_models_dir());
  auto profile = user_profile_folder();
  if (!profile) return core::fail(core::ErrorKind::kIo, "Cannot resolve home directory");

  auto by_name = [](const Candidate& a, const Candidate& b) { return a.name < b.name; };
  std::vector<Candidate> all = ollama_candidates(*profile);
  std::stable_sort(all.begin(), all.end(), by_name);
  std::vector<Candidate> lmstudio = lmstudio_candidates(*profile);
  std::stable_sort(lmstudio.begin(), lmstudio.end(), by_name);
  all.insert(all.end(), lmstudio.begin(), lmstudio.end());

  nlohmann::ordered_json candidates = nlohmann::ordered_json::array();
  for (const auto& c : all) {
    const std::string file = import_file_name(c.name);
    // Judged by file name alone: "llama3-8b" counts as imported if either folder holds
    // "llama3-8b.gguf", whatever its content. The models folder is checked too, so an import made
    // there still shows when destDir points elsewhere.
    bool imported =
        exists_no_error(fs::path(target_dir) / file) || exists_no_error(fs::path(models_dir) / file);
    candidates.push_back(nlohmann::ordered_json{{"name", c.name},
                                                {"source", c.source},
                                                {"path", c.path},
                                                {"size", c.size},
                                                {"already_imported", imported}});
  }
  return nlohmann::ordered_json{{"candidates", candidates}};
}

}  // namespace velto::engine
