// The model packs of the mflux engine: which repository files each family
// keeps, the pinned pack of every mflux model of the catalogue, the turbo
// LoRA, and when an mflux model counts as installed.
//
//   PACK_FILE_FILTERS       per family; an entry ending in "/" keeps every
//                           listed path that begins with it, any other entry
//                           only the path equal to it.
//   mflux_pack_spec         the pack of a catalogue id, or nothing.
//   mflux_model_installed   in this order: the pack folder holds this model's
//                           user marker, its manifest verifies, the LoRA (if
//                           any) is present with its size, the engine is ready.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/hub_names.h"

namespace velto::image {

enum class MfluxFamily : uint8_t { kQwen21 = 0, kZImageTurbo = 1, kFlux2Klein = 2, kQwenImage = 3, kSeedVr2 = 4 };

struct PackLora {
  std::string_view repo;
  std::string_view revision;
  std::string_view file;
  std::string_view scheduler;
  uint64_t size = 0;
  uint32_t steps = 0;
};

struct MfluxPackSpec {
  std::string_view folder;
  std::string_view revision;
  std::optional<PackLora> lora;
  MfluxFamily family = MfluxFamily::kQwen21;
};

inline constexpr PackLora kQwenTurboLora{"Viggle/Qwen-Image-2.1-viggle-turbo",
                                         "009a44a895ef85f7e643c80fdca9543795248867",
                                         "Qwen-Image-2.1-viggle-turbo-v0.3-6step-lora-r256.safetensors",
                                         "viggle_turbo",
                                         1359147904,
                                         6};

struct MfluxCatalogPack {
  std::string_view model_id;
  MfluxPackSpec spec;
};

extern const std::vector<MfluxCatalogPack> MFLUX_PACKS;

std::optional<MfluxPackSpec> mflux_pack_spec(std::string_view model_id);
std::span<const std::string_view> pack_file_filter(MfluxFamily family);
bool pack_filter_keeps(MfluxFamily family, std::string_view path);
// The listed files the family keeps, in listing order.
std::vector<HubFile> keep_pack_files(MfluxFamily family, const std::vector<HubFile>& listing);
// The text of the first missing weight, before anything is downloaded.
std::optional<std::string> missing_pack_weights(MfluxFamily family, const std::vector<HubFile>& kept);

bool mflux_model_installed(const std::filesystem::path& engine_dir, std::string_view model_id,
                           const MfluxPackSpec& spec);
// The same for the image engine's own folder.
bool mflux_model_installed(std::string_view model_id, const MfluxPackSpec& spec);

}  // namespace velto::image
