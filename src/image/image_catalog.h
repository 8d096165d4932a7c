// The Mac image model catalogue: every model the Mac image engines can install
// and run, in the order the model manager lists them (the first entry is the
// engine's starter model).
//
//   find_image_model       exact id match, retired entries included.
//   image_model_installed  an mflux model: its pack is installed for it; a
//                          diffusers model: one of its local snapshots checks
//                          clean (fp16 variant when the entry prefers it).
//   fp16_variant_for       "fp16" when the entry prefers fp16 and either
//                          nothing is downloaded yet or a weight component of
//                          the first snapshot holds an fp16 file.
//   pin_clean_snapshot     points "refs/main" at the first clean snapshot;
//                          failures are ignored.
//   image_models_listing   the reply of mlx_image_models: the catalogue
//                          (retired entries only when installed), then the
//                          prompt-enhancer entries it is given.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "image/mflux_packs.h"

namespace velto::image {

struct ImageModel {
  std::string_view id;
  std::string_view name;
  std::string_view repo;
  std::string_view cfg_argument;  // "guidance_scale" or "true_cfg_scale"
  std::string_view dtype;         // "float16" or "bfloat16"
  std::string_view description;
  std::span<const std::string_view> allow_patterns;  // empty for mflux models
  bool mflux = false;  // runs through mflux on a pinned pack (mflux_pack_spec)
  float size_gb = 0;
  uint32_t min_ram_gb = 0;
  uint32_t steps = 0;
  float guidance = 0;
  uint32_t default_size = 0;
  bool fp16 = false;
  bool disable_safety_checker = false;
  bool unfiltered = false;
  bool retired = false;

  // The pinned pack of an mflux model; nothing for a diffusers model.
  std::optional<MfluxPackSpec> pack() const;
};

extern const std::span<const ImageModel> IMAGE_CATALOG;

const ImageModel* find_image_model(std::string_view id);

// Under an explicit image engine folder (tests) or the program's own.
bool image_model_installed(const ImageModel& model, const std::filesystem::path& engine_dir);
bool image_model_installed(const ImageModel& model);
std::optional<std::string> fp16_variant_for(const ImageModel& model, const std::filesystem::path& engine_dir);
std::optional<std::string> fp16_variant_for(const ImageModel& model);
void pin_clean_snapshot(const ImageModel& model, const std::filesystem::path& engine_dir);
void pin_clean_snapshot(const ImageModel& model);

// One prompt-enhancer model as the listing shows it.
struct EnhancerListing {
  std::string_view id;
  std::string_view name;
  std::string_view repo;
  std::string_view description;
  uint64_t size_bytes = 0;
  bool edit_mode = false;
  bool installed = false;
};

// `installed` answers image_model_installed for a catalogue entry.
nlohmann::ordered_json image_models_listing(const std::function<bool(const ImageModel&)>& installed,
                                            const std::vector<EnhancerListing>& enhancers);

}  // namespace velto::image
