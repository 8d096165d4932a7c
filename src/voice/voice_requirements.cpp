#include "voice/voice_requirements.h"

#include <algorithm>
#include <array>

#include "core/errors.h"
#include "voice/hub_model_files.h"
#include "voice/voice_download.h"
#include "voice/voice_install.h"
#include "voice/voice_loop_manifest.h"
#include "voice/voice_setup_status.h"

namespace velto::voice {
namespace fs = std::filesystem;
namespace {

nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

uint64_t partial_bytes(const fs::path& target) {
  std::error_code ec;
  const fs::path partial = partial_download_path(target);
  if (!fs::is_regular_file(partial, ec)) return 0;
  uint64_t size = fs::file_size(partial, ec);
  return ec ? 0 : size;
}

struct ModelNeed {
  uint64_t bytes = 0;      // all its files
  uint64_t missing = 0;    // what remains to be fetched
  bool installed = true;   // every file verified
};

ModelNeed model_need(const fs::path& install_dir, const VoiceInstallState& state, const ModelEntry& entry) {
  ModelNeed need;
  for (const auto& file : entry.files) {
    // A file the hub's listing vouches for has no known size until the setup reads the listing.
    const std::optional<uint64_t> size = recorded_model_size(state.verified_models, file);
    need.bytes += size.value_or(0);
    if (model_file_verified(install_dir, state.verified_models, file)) continue;
    need.installed = false;
    if (!size) continue;
    const fs::path target = voice_model_path(install_dir, file.path);
    if (file_has_size(target, *size)) continue;  // only a digest check is left
    need.missing += *size - std::min(partial_bytes(target), *size);
  }
  return need;
}

}  // namespace

core::Result<fs::path> voice_loop_resource_paths(const std::optional<fs::path>& application_resources) {
  auto missing = [] {
    return core::fail(core::ErrorKind::kNotFound,
                      "The voice loop files are missing from this installation. Reinstall Velto AI to restore them.");
  };
  if (!application_resources) return missing();
  const fs::path folder = *application_resources / "resources" / "voice_loop";
  static constexpr std::array<std::string_view, 5> kRequired = {"kh_voice_loop/__main__.py", "kh_voice_loop/__init__.py",
                                                                "requirements.txt", "models.json", "python.json"};
  for (auto name : kRequired) {
    std::error_code ec;
    if (!fs::is_regular_file(folder / name, ec)) return missing();
  }
  return folder;
}

core::Result<nlohmann::ordered_json> voice_requirements(const fs::path& install_dir, const fs::path& resource_dir,
                                                        std::string_view target, std::optional<uint64_t> free_space) {
  const ModelManifest models = TRY(read_model_manifest(resource_dir));
  const PythonManifest python = TRY(load_python_manifest(resource_dir));
  auto requirements = read_voice_loop_file(resource_dir, "requirements.txt");
  if (!requirements) {
    return core::fail(core::ErrorKind::kNotFound, "The voice loop file requirements.txt could not be read: " +
                                                      core::os_error_text(requirements.error().os_code) +
                                                      ". Reinstall Velto AI to restore it.");
  }

  const VoiceInstallState state = load_voice_install_state(install_dir);
  const InstalledParts parts = voice_install_check(install_dir, resource_dir);
  uint64_t download = 0;
  uint64_t disk = 0;

  nlohmann::ordered_json reply;
  auto build = python_build_for_target(python.builds, target);
  reply["supported"] = build.has_value();
  reply["unsupportedReason"] = build ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(build.error().message);
  reply["installed"] = parts.complete;
  reply["installDir"] = install_dir.string();
  if (build) {
    const bool installed = parts.python && state.python_version == python.version;
    reply["python"] = {{"version", python.version}, {"installed", installed}, {"downloadBytes", build->file.size}};
    if (!installed) {
      download += build->file.size;
      disk += 5 * build->file.size;
    }
  } else {
    reply["python"] = nullptr;
  }

  nlohmann::ordered_json versions = nlohmann::ordered_json::object();
  for (const auto& [name, version] : pinned_package_versions(*requirements)) versions[name] = version;
  reply["packages"] = {{"installed", parts.packages},
                       {"downloadBytesEstimate", kPackagesDownloadEstimate},
                       {"diskBytesEstimate", kPackagesDiskEstimate},
                       {"versions", versions}};
  if (!parts.packages) {
    download += kPackagesDownloadEstimate;
    disk += kPackagesDiskNeed;
  }

  const std::string voice = resolve_voice(models.models, state.voice);
  nlohmann::ordered_json model_list = nlohmann::ordered_json::array();
  uint64_t models_bytes = 0;
  for (const auto& entry : active_voice_models(models, voice)) {
    const ModelNeed need = model_need(install_dir, state, entry);
    models_bytes += need.bytes;
    download += need.missing;
    disk += need.missing;
    nlohmann::ordered_json item;
    item["id"] = entry.id;
    item["name"] = entry.name;
    item["role"] = entry.role;
    item["license"] = entry.license;
    item["attribution"] = text_or_null(entry.attribution);
    item["bytes"] = need.bytes;
    item["installed"] = need.installed;
    model_list.push_back(std::move(item));
  }
  reply["models"] = std::move(model_list);
  reply["modelsBytes"] = models_bytes;
  reply["voice"] = voice;

  nlohmann::ordered_json voices = nlohmann::ordered_json::array();
  for (const auto& entry : models.models) {
    auto name = voice_name_of(entry);
    if (!name) continue;
    const ModelNeed need = model_need(install_dir, state, entry);
    nlohmann::ordered_json item;
    item["name"] = *name;
    item["license"] = entry.license;
    item["attribution"] = text_or_null(entry.attribution);
    item["bytes"] = need.bytes;
    item["installed"] = need.installed;
    voices.push_back(std::move(item));
  }
  reply["voices"] = std::move(voices);

  const uint64_t needed = disk > 0 ? disk + kDiskMargin : 0;
  reply["downloadBytes"] = download;
  reply["diskBytesNeeded"] = needed;
  reply["diskBytesFree"] = free_space ? nlohmann::ordered_json(*free_space) : nlohmann::ordered_json(nullptr);
  reply["enoughSpace"] = !(free_space && *free_space < needed);
  return reply;
}

}  // namespace velto::voice
