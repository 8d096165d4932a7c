#include "engine/custom_model_paths.h"

#include <cstdio>
#include <system_error>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/json_duplicates.h"
#include "core/paths.h"
#include "core/settings_file.h"
#include "core/setting_text.h"
#include "core/text.h"
#include "engine/model_folders.h"

namespace velto::engine {
namespace fs = std::filesystem;
namespace {

constexpr const char* kKinds[] = {"audio_encoders", "checkpoints",   "clip",          "clip_vision",
                                  "controlnet",     "diffusion_models", "embeddings", "loras",
                                  "style_models",   "text_encoders", "unet",          "upscale_models",
                                  "vae"};

bool has_control_character(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080..U+009F in UTF-8
    if (c == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

std::string single_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

nlohmann::ordered_json report(const fs::path& file, const std::vector<std::string>& folders,
                              const char* status, bool written) {
  return nlohmann::ordered_json{
      {"file", file.string()}, {"folders", folders}, {"status", status}, {"written", written}};
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Stores the setting; the texts name config.json and what went wrong.
core::Status store_setting(const std::string& value) {
  const fs::path path = core::config_json_path();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // Valid JSON other than an object or null is refused; broken JSON is kept
  // aside by the writer and replaced.
  bool refuse = false;
  if (auto bytes = core::read_whole_file(path)) {
    auto parsed = core::parse_json_bounded(*bytes);
    refuse = !parsed.is_discarded() && !parsed.is_object() && !parsed.is_null();
  }
  auto saved = core::update_config([&](nlohmann::json& object) { object["custom_model_dir"] = value; },
                                   core::ConfigWriteOptions{.refuse_non_object = refuse}, path);
  if (saved) return {};
  const core::Error& error = saved.error();
  switch (error.kind) {
    case core::ErrorKind::kUnreadable:
      return core::fail(core::ErrorKind::kIo,
                        "Could not read the settings file " + path.string() + ": " + core::error_text(error));
    case core::ErrorKind::kNotAnObject:
      return core::fail(
          core::ErrorKind::kNotAnObject,
          "The settings file " + path.string() + " does not hold a JSON object, so it was left unchanged.");
    default:
      return core::fail(core::ErrorKind::kIo,
                        "Could not save the settings file " + path.string() + ": " + core::error_text(error));
  }
}

}  // namespace

CustomModelDir custom_model_dir() {
  core::ConfigLoad config = core::load_config_object();
  auto it = config.object.find("custom_model_dir");
  if (it == config.object.end() || !it->is_string()) return {};
  std::string folder(core::trim(it->get_ref<const std::string&>()));
  if (folder.empty()) return {CustomModelDir::State::kBlank, ""};
  return {CustomModelDir::State::kFolder, folder};
}

std::vector<std::pair<std::string, fs::path>> custom_model_subfolders(const fs::path& folder) {
  std::vector<std::pair<std::string, fs::path>> out;
  for (const char* kind : kKinds) {
    if (is_folder(folder / kind)) {
      out.emplace_back(kind, folder / kind);
    } else if (is_folder(folder / "models" / kind)) {
      out.emplace_back(kind, folder / "models" / kind);
    }
  }
  return out;
}

core::Result<fs::path> extra_model_paths_file() {
  const fs::path base = TRY(velto_data_folder());
  std::error_code ec;
  fs::create_directories(base, ec);
  if (ec) {
    return core::fail(core::ErrorKind::kIo, "Create app data dir: " + core::error_text(core::os_error(ec)));
  }
  return base / "kh_extra_model_paths.yaml";
}

core::Result<nlohmann::ordered_json> write_extra_model_paths(const fs::path& file,
                                                             const std::optional<std::string>& folder) {
  std::string text(folder ? core::trim(*folder) : std::string_view{});
  const char* status = "ok";
  std::vector<std::pair<std::string, fs::path>> found;
  if (text.empty()) {
    status = "off";
  } else if (!is_absolute_path_text(text)) {
    status = "unusable";
  } else if (auto access = probe_folder_access(text); access != FolderAccess::kListable) {
    status = access == FolderAccess::kDenied ? "denied" : "unreachable";
  } else {
    found = custom_model_subfolders(text);
  }

  std::vector<std::string> kinds;
  std::string body =
      "# Written by Velto AI from Settings -> Model Storage.\n"
      "# Edit the folder in the app, not this file: Velto AI rewrites it every time it\n"
      "# starts ComfyUI.\n"
      "kh_custom_models:\n";
  size_t lines = 0;
  for (const auto& [kind, path] : found) {
    kinds.push_back(kind);
    if (has_control_character(path.string())) continue;
    body += "  " + kind + ": " + single_quoted(path.string()) + "\n";
    ++lines;
  }
  if (lines > 0) {
    if (auto written = core::write_file_atomically(file, body); !written) {
      return core::fail(core::ErrorKind::kIo, "Write model paths file: " + core::error_text(written.error()));
    }
    return report(file, kinds, status, true);
  }
  std::error_code ec;
  fs::remove(file, ec);
  if (ec) {
    return core::fail(core::ErrorKind::kIo,
                      "Remove model paths file: " + core::error_text(core::os_error(ec)));
  }
  return report(file, {}, status, false);
}

core::Result<nlohmann::ordered_json> sync_custom_model_paths(const std::optional<std::string>& dir) {
  if (auto refusal = core::setting_text_too_long("The model folder", dir.value_or(""))) {
    return core::fail(core::ErrorKind::kInvalidArgument, *refusal);
  }
  std::string text(dir ? core::trim(*dir) : std::string_view{});
  TRY(store_setting(text));
  const fs::path file = TRY(extra_model_paths_file());
  return write_extra_model_paths(file, text);
}

std::optional<fs::path> sync_extra_model_paths() {
  auto file = extra_model_paths_file();
  if (!file) return std::nullopt;
  CustomModelDir setting = custom_model_dir();
  if (setting.state != CustomModelDir::State::kAbsent) {
    auto written = write_extra_model_paths(
        *file, setting.state == CustomModelDir::State::kFolder ? std::optional(setting.folder)
                                                               : std::nullopt);
    if (!written) {
      std::fprintf(stderr, "[ComfyUI] Extra model paths not rewritten: %s\n",
                   core::error_text(written.error()).c_str());
    }
  }
  std::error_code ec;
  if (fs::exists(*file, ec)) return *file;
  return std::nullopt;
}

}  // namespace velto::engine
