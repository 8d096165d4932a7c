/*
 * Holds the pinned pack of each mflux model and decides which repository files a pack keeps,
 * whether its weights are all listed, and whether a model is installed. A lookup by model id gives
 * a spec whose family then picks the file filter. The filter cuts a hub listing down to the kept
 * files, and the weight check runs on that shorter list, so a weight the filter drops would be
 * reported as missing. The installed check reads the disk on each call and caches nothing.
 */
#include "image/mflux_packs.h"

#include <array>
#include <system_error>

#include "image/mflux_engine.h"
#include "image/mlx_engine_folders.h"
#include "image/pack_manifest.h"

namespace velto::image {
namespace fs = std::filesystem;

namespace {

// The order has no effect on matching. A folder entry needs its trailing slash, because without it
// the entry would match only a file of exactly that name.
constexpr std::array<std::string_view, 6> kQwen21Files{"model_index.json", "scheduler/", "processor/",
                                                       "vae/",             "transformer/", "text_encoder/"};
constexpr std::array<std::string_view, 4> kDiffusionFiles{"tokenizer/", "text_encoder/", "transformer/", "vae/"};
constexpr std::array<std::string_view, 2> kSeedVr2Files{"seedvr2_ema_3b_fp16.safetensors",
                                                        "ema_vae_fp16.safetensors"};
// Both folder-based filters above contain these three folders. A filter that lacked one of them
// would make missing_pack_weights refuse its family every time.
constexpr std::array<std::string_view, 3> kWeightFolders{"transformer/", "text_encoder/", "vae/"};

MfluxPackSpec pack(std::string_view folder, std::string_view revision, MfluxFamily family,
                   std::optional<PackLora> lora = std::nullopt) {
  // The initializer follows the field order of MfluxPackSpec, with the LoRA third and the family
  // last, which differs from this helper's parameter order.
  return MfluxPackSpec{folder, revision, lora, family};
}

}  // namespace

// Two ids may share one folder and revision, as the 8-bit and turbo entries of qwen-image-2.1 do.
// They then use the same files on disk and are told apart by their user markers and the LoRA. The
// vector is filled during start-up, so static initializers in other files must not read it.
const std::vector<MfluxCatalogPack> MFLUX_PACKS{
    {"flux2-klein-4b-4bit",
     pack("flux2-klein-4b-4bit", "794cd159538149ad9830848508c31f0ea7088e58", MfluxFamily::kFlux2Klein)},
    {"z-image-turbo-4bit",
     pack("z-image-turbo-4bit", "f427e257d8e6ffa03edd4d9ac554a05809da456c", MfluxFamily::kZImageTurbo)},
    {"z-image-turbo-8bit",
     pack("z-image-turbo-8bit", "4ccff28917346aa9daae49cd3c477cf5260a242c", MfluxFamily::kZImageTurbo)},
    {"qwen-image-2.1-4bit",
     pack("qwen-image-2.1-4bit", "235fd28de40d745382e9d7a33f008c7735ec21c2", MfluxFamily::kQwen21)},
    {"qwen-image-2.1-8bit",
     pack("qwen-image-2.1-8bit", "2ba3e3f65e0d971c1ab9539833f637c8f4afd33d", MfluxFamily::kQwen21)},
    {"qwen-image-2.1-turbo",
     pack("qwen-image-2.1-8bit", "2ba3e3f65e0d971c1ab9539833f637c8f4afd33d", MfluxFamily::kQwen21, kQwenTurboLora)},
    {"qwen-image-2512-8bit",
     pack("qwen-image-2512-8bit", "e4ef7e9f747c721aeab69012ca4ff32d72a2e056", MfluxFamily::kQwenImage)},
    {"seedvr2-3b", pack("seedvr2-3b", "09ced71023636e9bc8cdf9cdecfb2625d1e691e8", MfluxFamily::kSeedVr2)},
};

std::optional<MfluxPackSpec> mflux_pack_spec(std::string_view model_id) {
  for (const MfluxCatalogPack& entry : MFLUX_PACKS) {
    if (entry.model_id == model_id) return entry.spec;
  }
  return std::nullopt;
}

// The spans point at arrays of static storage, so a caller may hold the result for as long as it
// likes.
std::span<const std::string_view> pack_file_filter(MfluxFamily family) {
  switch (family) {
    case MfluxFamily::kQwen21: return kQwen21Files;
    case MfluxFamily::kSeedVr2: return kSeedVr2Files;
    case MfluxFamily::kZImageTurbo:
    case MfluxFamily::kFlux2Klein:
    case MfluxFamily::kQwenImage: break;
  }
  return kDiffusionFiles;
}

bool pack_filter_keeps(MfluxFamily family, std::string_view path) {
  for (std::string_view entry : pack_file_filter(family)) {
    // With "vae/", the path "vae/config.json" is kept and "vae2/config.json" is not. With
    // "model_index.json", a file of that name in a subfolder is dropped.
    if (entry.ends_with('/') ? path.starts_with(entry) : path == entry) return true;
  }
  return false;
}

std::vector<HubFile> keep_pack_files(MfluxFamily family, const std::vector<HubFile>& listing) {
  std::vector<HubFile> kept;
  for (const HubFile& file : listing) {
    if (pack_filter_keeps(family, file.path)) kept.push_back(file);
  }
  return kept;
}

std::optional<std::string> missing_pack_weights(MfluxFamily family, const std::vector<HubFile>& kept) {
  if (family == MfluxFamily::kSeedVr2) {
    for (std::string_view name : kSeedVr2Files) {
      bool found = false;
      for (const HubFile& file : kept) found = found || file.path == name;
      if (!found) return "The repository has no " + std::string(name) + " and cannot be run. Try again later.";
    }
    return std::nullopt;
  }
  // One .safetensors file is enough for a folder, and the number of shards is not checked. A
  // folder that lists only a config.json counts as having no weights.
  for (std::string_view folder : kWeightFolders) {
    bool found = false;
    for (const HubFile& file : kept) {
      found = found || (file.path.starts_with(folder) && file.path.ends_with(".safetensors"));
    }
    if (!found) {
      return "The repository has no weights under " + std::string(folder) + " and cannot be run. Try again later.";
    }
  }
  return std::nullopt;
}

bool mflux_model_installed(const fs::path& engine_dir, std::string_view model_id, const MfluxPackSpec& spec) {
  const fs::path folder = engine_dir / std::string(spec.folder);
  std::error_code ec;
  // The error code overload does not throw, so a marker that cannot be examined reads as not
  // installed.
  if (!fs::exists(pack_user_marker_path(folder, model_id), ec)) return false;
  if (!pack_manifest_ok(folder)) return false;
  if (spec.lora && !pack_lora_present(engine_dir, spec.lora->repo, spec.lora->file, spec.lora->size)) return false;
  return mflux_venv_exists();
}

bool mflux_model_installed(std::string_view model_id, const MfluxPackSpec& spec) {
  return mflux_model_installed(mlx_engine_dir(MlxEngineKind::kImage), model_id, spec);
}

}  // namespace velto::image
