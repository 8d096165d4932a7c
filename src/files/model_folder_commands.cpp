#include "files/model_folder_commands.h"

#include <system_error>

#include "core/command_handler.h"
#include "core/console_line.h"
#include "core/errors.h"
#include "core/lossy_utf8.h"
#include "core/paths.h"
#include "core/text.h"
#include "files/model_names.h"

namespace velto::files {
namespace fs = std::filesystem;
namespace {

using Reply = core::Result<nlohmann::json>;

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::string text_of(const fs::path& path) { return process::lossy_utf8(path.string()); }

fs::path xdg_folder(const char* variable, const fs::path& home, const fs::path& fallback) {
  if (auto set = core::env_path(variable); set && set->is_absolute()) return *set;
  return home.empty() ? home : fallback;
}

bool is_component_prefix(const fs::path& prefix, const fs::path& path) {
  auto p = path.begin();
  for (auto it = prefix.begin(); it != prefix.end(); ++it, ++p) {
    if (it->empty()) continue;
    if (p == path.end() || *p != *it) return false;
  }
  return true;
}

}  // namespace

core::Result<std::string> detect_model_path(const FilesMembers& members, const std::string& provider) {
  auto home_folder = core::profile_folder();
  if (!home_folder) return core::fail(core::ErrorKind::kNotFound, "Cannot find home directory");
  const fs::path home = *home_folder;
  const std::string key = core::to_lower_unicode(provider);
  const std::string unknown =
      "No conventional model directory for provider '" + provider +
      "'. Configure a custom path in Settings → Models, or pick a backend (Ollama / LM Studio) with a known model "
      "location.";
  if (key == "builtin" || key == "kh engine" || key == "velto engine" || key == "built-in engine" ||
      key == "built in engine") {
    if (!members.folders.engine_models_dir) return core::fail(core::ErrorKind::kNotFound, unknown);
    auto folder = members.folders.engine_models_dir();
    if (!folder) return core::fail(folder.error().kind, core::error_text(folder.error()));
    return *folder;
  }
  // Other tools keep their data in the XDG folders on this platform.
  const fs::path roaming = xdg_folder("XDG_CONFIG_HOME", home, home / ".config");
  const fs::path local = xdg_folder("XDG_DATA_HOME", home, home / ".local" / "share");
  std::vector<fs::path> candidates;
  const char* create_prefix = nullptr;
  if (key == "ollama") {
    candidates = {home / ".ollama" / "models"};
    create_prefix = "Create Ollama models dir: ";
  } else if (key == "lmstudio" || key == "lm studio") {
    candidates = {home / ".lmstudio" / "models", home / ".cache" / "lm-studio" / "models"};
    create_prefix = "Create LM Studio models dir: ";
  } else if (key == "tgw" || key == "oobabooga" || key == "text-generation-webui") {
    candidates = {home / "text-generation-webui" / "models", home / "oobabooga" / "models"};
  } else if (key == "llamacpp" || key == "llama.cpp" || key == "llama-cpp") {
    candidates = {home / "models", home / "llama.cpp" / "models"};
  } else if (key == "kobold" || key == "koboldcpp") {
    candidates = {home / ".koboldcpp" / "models", home / "koboldcpp" / "models"};
  } else if (key == "localai") {
    candidates = {home / ".localai" / "models"};
  } else if (key == "jan") {
    candidates = {roaming / "Jan" / "data" / "models", home / ".jan" / "models", home / "jan" / "models"};
  } else if (key == "gpt4all") {
    candidates = {local / "nomic.ai" / "GPT4All", home / ".cache" / "gpt4all"};
  } else {
    return core::fail(core::ErrorKind::kNotFound, unknown);
  }
  for (const auto& candidate : candidates) {
    if (path_exists(candidate)) return text_of(candidate);
  }
  if (!create_prefix) return core::fail(core::ErrorKind::kNotFound, unknown);
  std::error_code ec;
  fs::create_directories(candidates.front(), ec);
  if (ec) return core::fail(core::ErrorKind::kIo, create_prefix + core::error_text(core::os_error(ec)));
  return text_of(candidates.front());
}

Reply lmstudio_model_dir(const FilesMembers& members) {
  auto home = core::profile_folder();
  if (!home) return core::fail(core::ErrorKind::kNotFound, "Cannot find home directory");
  for (const auto& candidate : {*home / ".lmstudio" / "models", *home / ".cache" / "lm-studio" / "models"}) {
    if (is_folder(candidate)) return nlohmann::json{{"installed", true}, {"path", text_of(candidate)}};
  }
  const bool installed = members.folders.lms_installed && members.folders.lms_installed();
  return nlohmann::json{{"installed", installed}, {"path", nullptr}};
}

Reply remove_image_part(const std::string& dest_dir, const std::string& filename) {
  if (filename != safe_file_name(filename) || !core::to_lower_ascii(filename).ends_with(".mmproj.gguf")) {
    return core::fail(core::ErrorKind::kInvalidArgument, "Only the image part of a model can be removed here.");
  }
  const fs::path path = fs::path(dest_dir) / filename;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return nlohmann::json{{"removed", false}};
  const std::string model = core::to_lower_ascii(filename.substr(0, filename.size() - 12) + ".gguf");
  fs::directory_iterator it(dest_dir, ec);
  if (ec) return core::fail(core::ErrorKind::kIo, "Could not read the model folder: " + core::error_text(core::os_error(ec)));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (core::is_valid_utf8(name) && core::to_lower_ascii(name) == model) {
      return core::fail(core::ErrorKind::kInvalidArgument,
                        "The model this image part belongs to is installed, so the part stays.");
    }
  }
  if (!fs::remove(path, ec) || ec) {
    return core::fail(core::ErrorKind::kIo, "Could not delete " + text_of(path) + ": " + core::error_text(core::os_error(ec)));
  }
  return nlohmann::json{{"removed", true}};
}

Reply delete_orphan_download(const FilesMembers& members, const std::string& path_text,
                             const std::vector<std::string>& extra_dirs) {
  const fs::path given(path_text);
  const std::string name = given.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "download") {
    return core::fail(core::ErrorKind::kInvalidArgument, "Only .download partials can be removed here");
  }
  // Judged on the canonical folder that holds the entry actually deleted.
  std::error_code ec;
  const fs::path parent = fs::weakly_canonical(fs::absolute(given).parent_path(), ec);
  bool inside = false;
  if (!ec) {
    for (const auto& root : members.folders.root_folders(extra_dirs)) {
      std::error_code root_ec;
      fs::path canonical_root = fs::weakly_canonical(root, root_ec);
      if (!root_ec && is_component_prefix(canonical_root, parent)) {
        inside = true;
        break;
      }
    }
  }
  if (!inside) {
    return core::fail(core::ErrorKind::kInvalidArgument, "That path is not inside a model folder this app downloads into");
  }
  const fs::path target = parent / name;
  uint64_t size = 0;
  auto status = fs::symlink_status(target, ec);
  if (!ec && fs::is_regular_file(status)) {
    size = fs::file_size(target, ec);
    if (ec) size = 0;
  }
  if (!fs::remove(target, ec) || ec) {
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return core::fail(core::ErrorKind::kIo, "Delete failed: " + core::error_text(core::os_error(ec)));
  }
  core::say("[Download] Removed orphaned partial " + path_text + " (" + std::to_string(size) + " bytes)");
  return nlohmann::json{{"status", "deleted"}, {"bytes", size}};
}

void register_model_folder_commands(core::CommandTable& table, const FilesMembers& members) {
  using core::bound;
  using core::named;
  using core::optional_named;
  using core::sync_command;
  table.add("detect_model_path",
            sync_command([](std::string provider, FilesMembers state) { return detect_model_path(state, provider); },
                         named<std::string>("provider"), bound(members)));
  table.add("lmstudio_model_dir",
            sync_command([](FilesMembers state) { return lmstudio_model_dir(state); }, bound(members)));
  table.add("remove_image_part",
            sync_command([](std::string dest_dir, std::string filename) { return remove_image_part(dest_dir, filename); },
                         named<std::string>("destDir"), named<std::string>("filename")));
  table.add("delete_orphan_download",
            sync_command(
                [](std::string path, std::optional<std::vector<std::string>> extra, FilesMembers state) {
                  return delete_orphan_download(state, path, extra.value_or(std::vector<std::string>{}));
                },
                named<std::string>("path"), optional_named<std::vector<std::string>>("extraDirs"), bound(members)));
  table.add("comfy_model_target", sync_command(
                                      [](FilesMembers state) {
                                        return state.folders.comfy_model_target
                                                   ? state.folders.comfy_model_target()
                                                   : nlohmann::json{{"remote", false}};
                                      },
                                      bound(members)));
  table.add("delete_comfy_model",
            sync_command(
                [](std::string filename, std::optional<std::vector<std::string>> extra, std::optional<bool> trash,
                   FilesMembers state) -> core::Result<nlohmann::json> {
                  auto done = state.folders.delete_comfy_model(
                      filename, extra.value_or(std::vector<std::string>{}), trash.value_or(false));
                  if (!done) return core::fail(done.error().kind, core::error_text(done.error()));
                  return *done;
                },
                named<std::string>("filename"), optional_named<std::vector<std::string>>("extraDirs"),
                optional_named<bool>("trash"), bound(members)));
  table.add("check_model_sizes",
            sync_command([](std::vector<CheckFileRequest> files,
                            FilesMembers state) { return state.folders.check_model_sizes(files); },
                         named<std::vector<CheckFileRequest>>("files"), bound(members)));
}

}  // namespace velto::files
