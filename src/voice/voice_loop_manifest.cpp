#include "voice/voice_loop_manifest.h"

#include <fstream>
#include <iterator>
#include <set>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/json_duplicates.h"
#include "core/manifest_records.h"
#include "core/sha256_file.h"
#include "core/text.h"
#include "voice/hub_model_files.h"
#include "voice/voice_install.h"

namespace velto::voice {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kVoiceRole = "tts-voice";
constexpr std::string_view kVoicePrefix = "tts-voice-";

std::unexpected<core::Error> invalid(std::string message) {
  return core::fail(core::ErrorKind::kInvalidArgument, std::move(message));
}

std::unexpected<core::Error> model_list_error(const std::string& what) {
  return invalid("The voice model list (models.json) " + what);
}

// The JSON reader's description of a fault, for the "could not be read" texts.
struct ParseFault {
  std::string text;
};

FileSpec to_voice_spec(const core::FileSpec& spec) { return FileSpec{spec.url, spec.size, spec.sha256}; }

std::string optional_text(const nlohmann::json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || it->is_null()) return {};
  if (!it->is_string()) throw ParseFault{std::string("invalid type for `") + key + "`"};
  return it->get<std::string>();
}

std::string required_text(const nlohmann::json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end()) throw ParseFault{std::string("missing field `") + key + "`"};
  if (!it->is_string()) throw ParseFault{std::string("invalid type for `") + key + "`"};
  return it->get<std::string>();
}

// A file whose "sha256" is absent, null or empty: the hub's listing may
// vouch for it, so its "size" may be left out too.
bool model_file_names_no_digest(const nlohmann::json& file) {
  auto digest = file.find("sha256");
  return digest == file.end() || digest->is_null() ||
         (digest->is_string() && digest->get_ref<const std::string&>().empty());
}

FileSpec model_file_without_digest(const nlohmann::json& file) {
  FileSpec spec;
  spec.url = required_text(file, "url");
  if (auto size = file.find("size"); size != file.end() && !size->is_null()) {
    if (!size->is_number_unsigned()) throw ParseFault{"invalid type for `size`, expected u64"};
    spec.size = size->get<uint64_t>();
  }
  return spec;
}

ModelManifest parse_models(std::string_view text) {
  auto read = core::parse_json_bounded_or_reason(text);
  if (!read) throw ParseFault{std::move(read).error()};
  const auto& json = *read;
  if (!json.is_object()) throw ParseFault{"expected an object"};
  ModelManifest manifest;
  auto schema = json.find("schema");
  if (schema == json.end()) throw ParseFault{"missing field `schema`"};
  if (!schema->is_number_integer()) throw ParseFault{"invalid type for `schema`"};
  manifest.schema = schema->get<uint32_t>();
  auto models = json.find("models");
  if (models == json.end()) throw ParseFault{"missing field `models`"};
  if (!models->is_array()) throw ParseFault{"invalid type for `models`"};
  for (const auto& item : *models) {
    if (!item.is_object()) throw ParseFault{"a model entry is not an object"};
    ModelEntry entry;
    entry.id = required_text(item, "id");
    entry.role = required_text(item, "role");
    entry.name = required_text(item, "name");
    entry.license = required_text(item, "license");
    entry.revision = optional_text(item, "revision");
    if (auto it = item.find("attribution"); it != item.end() && !it->is_null()) {
      if (!it->is_string()) throw ParseFault{"invalid type for `attribution`"};
      entry.attribution = it->get<std::string>();
    }
    auto files = item.find("files");
    if (files == item.end()) throw ParseFault{"missing field `files`"};
    if (!files->is_array()) throw ParseFault{"invalid type for `files`"};
    for (const auto& file_json : *files) {
      if (!file_json.is_object()) throw ParseFault{"a model file is not an object"};
      ModelFile file;
      file.path = required_text(file_json, "path");
      if (model_file_names_no_digest(file_json)) {
        file.file = model_file_without_digest(file_json);
      } else {
        auto spec = core::read_file_spec(file_json);
        if (!spec) throw ParseFault{spec.error().message};
        file.file = to_voice_spec(*spec);
      }
      entry.files.push_back(std::move(file));
    }
    manifest.models.push_back(std::move(entry));
  }
  return manifest;
}

bool usable_voice_name(std::string_view name) {
  if (name.empty() || name.size() > 40) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

core::Status validate_models(const ModelManifest& manifest) {
  if (manifest.schema != 1) {
    return model_list_error("has schema " + std::to_string(manifest.schema) + ", this version of Velto AI reads schema 1.");
  }
  if (manifest.models.empty()) return model_list_error("names no models.");
  std::set<std::string> seen;
  for (const auto& entry : manifest.models) {
    for (const auto& file : entry.files) {
      TRY(check_relative_path(file.path));
      // Only a file on the hub may leave its digest and size to the hub's listing.
      if (!is_listed_model_file(file) || !is_hub_file_address(file.file.url)) {
        TRY(check_file_spec(file.file, file.path));
      }
      if (!seen.insert(file.path).second) return model_list_error("names " + file.path + " twice.");
    }
  }
  for (const auto& entry : manifest.models) {
    if (entry.role != kVoiceRole) continue;
    auto name = voice_name_of(entry);
    if (!name || !usable_voice_name(*name) || entry.files.size() != 1) {
      return model_list_error("has a voice it cannot use: " + entry.id + ".");
    }
  }
  return {};
}

}  // namespace

fs::path voice_venv_python(const fs::path& install_dir) { return install_dir / "venv" / "bin" / "python"; }

core::Result<std::string> read_voice_loop_file(const fs::path& folder, std::string_view name) {
  const fs::path path = folder / name;
  std::error_code ec;
  if (fs::is_directory(path, ec)) ec = std::make_error_code(std::errc::is_a_directory);
  std::string text;
  if (!ec) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      ec = std::error_code(errno ? errno : ENOENT, std::generic_category());
    } else {
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (in.bad()) ec = std::make_error_code(std::errc::io_error);
    }
  }
  if (ec) {
    return core::fail(core::ErrorKind::kNotFound,
                      "The voice loop file " + std::string(name) + " could not be read: " +
                          core::os_error_text(ec.value()) + ". Reinstall Velto AI to restore it.",
                      ec.value());
  }
  return text;
}

core::Result<PythonManifest> load_python_manifest(const fs::path& resource_dir) {
  auto text = TRY(read_voice_loop_file(resource_dir, "python.json"));
  return read_python_manifest(text);
}

core::Result<ModelManifest> read_model_manifest(const fs::path& resource_dir) {
  auto text = TRY(read_voice_loop_file(resource_dir, "models.json"));
  ModelManifest manifest;
  try {
    manifest = parse_models(text);
  } catch (const ParseFault& fault) {
    return model_list_error("could not be read: " + fault.text + ".");
  } catch (const nlohmann::json::exception& e) {
    return model_list_error(std::string("could not be read: ") + e.what() + ".");
  }
  TRY(validate_models(manifest));
  return manifest;
}

std::optional<std::string> voice_name_of(const ModelEntry& entry) {
  if (entry.role != kVoiceRole || !entry.id.starts_with(kVoicePrefix)) return std::nullopt;
  return entry.id.substr(kVoicePrefix.size());
}

std::string resolve_voice(const std::vector<ModelEntry>& entries, std::string_view wanted) {
  std::optional<std::string> first;
  bool has_default = false;
  for (const auto& entry : entries) {
    auto name = voice_name_of(entry);
    if (!name) continue;
    if (*name == wanted) return *name;
    if (*name == kDefaultVoice) has_default = true;
    if (!first) first = *name;
  }
  if (has_default) return std::string(kDefaultVoice);
  return first.value_or(std::string());
}

std::vector<ModelEntry> active_voice_models(const ModelManifest& manifest, std::string_view voice) {
  std::vector<ModelEntry> active;
  for (const auto& entry : manifest.models) {
    auto name = voice_name_of(entry);
    if (!name || *name == voice) active.push_back(entry);
  }
  return active;
}

std::string current_voice(const fs::path& install_dir, const fs::path& resource_dir) {
  std::string recorded = load_voice_install_state(install_dir).voice;
  auto manifest = read_model_manifest(resource_dir);
  if (!manifest) return recorded;
  return resolve_voice(manifest->models, recorded);
}

bool model_file_verified(const fs::path& install_dir, const std::map<std::string, std::string>& verified_models,
                         const ModelFile& file) {
  if (!is_listed_model_file(file)) {
    return voice_model_file_verified(install_dir, verified_models,
                                     VoiceModelFile{file.path, file.file.sha256, file.file.size});
  }
  // A file the hub's listing vouched for: the size verified then, for this address.
  auto size = recorded_model_size(verified_models, file);
  return size && file_has_size(voice_model_path(install_dir, file.path), *size);
}

InstalledParts voice_install_check(const fs::path& install_dir, const fs::path& resource_dir) {
  const VoiceInstallState state = load_voice_install_state(install_dir);
  InstalledParts parts;
  std::error_code ec;
  parts.python = fs::exists(voice_venv_python(install_dir), ec) && fs::is_directory(install_dir / "python", ec) &&
                 !state.python_version.empty();
  if (parts.python && !state.requirements_sha256.empty()) {
    auto digest = core::sha256_file(resource_dir / "requirements.txt");
    parts.packages = digest && *digest == state.requirements_sha256;
  }
  if (auto manifest = read_model_manifest(resource_dir)) {
    parts.models = true;
    const std::string voice = resolve_voice(manifest->models, state.voice);
    for (const auto& entry : active_voice_models(*manifest, voice)) {
      for (const auto& file : entry.files) {
        parts.models = parts.models && model_file_verified(install_dir, state.verified_models, file);
      }
    }
  }
  parts.complete = parts.python && parts.packages && parts.models;
  return parts;
}

std::map<std::string, std::string> pinned_package_versions(std::string_view requirements) {
  static const std::set<std::string> kKeyPackages = {"pipecat-ai", "faster-whisper", "pocket-tts", "torch",
                                                     "uvicorn"};
  std::map<std::string, std::string> pins;
  size_t start = 0;
  while (start <= requirements.size()) {
    size_t end = requirements.find('\n', start);
    if (end == std::string_view::npos) end = requirements.size();
    std::string_view line = core::trim(requirements.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#' || line.front() == '-') continue;
    line = core::trim(line.substr(0, line.find(';')));
    size_t equals = line.find("==");
    if (equals == std::string_view::npos) continue;
    std::string_view left = line.substr(0, equals);
    std::string_view right = line.substr(equals + 2);
    std::string name = core::to_lower_ascii(core::trim(left.substr(0, left.find('['))));
    std::string version(core::trim(right.substr(0, right.find('+'))));
    if (version.empty() || !kKeyPackages.contains(name)) continue;
    pins.emplace(name, version);  // the first pin of a name wins
  }
  return pins;
}

}  // namespace velto::voice
