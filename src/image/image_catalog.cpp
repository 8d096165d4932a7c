#include "image/image_catalog.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <system_error>

#include "image/hub_listing.h"
#include "image/hub_names.h"
#include "image/mlx_engine_folders.h"
#include "image/snapshot_check.h"

namespace velto::image {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> preferred_variant(const ImageModel& model) {
  if (model.fp16) return std::string("fp16");
  return std::nullopt;
}

bool snapshot_clean(const ImageModel& model, const fs::path& snapshot) {
  return check_snapshot(snapshot, std::nullopt, preferred_variant(model)).complete();
}

std::optional<std::string> read_small_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

bool component_has_fp16(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    auto parsed = parse_weight_file_name(it->path().filename().string());
    if (parsed && parsed->variant == "fp16") return true;
  }
  return false;
}

nlohmann::ordered_json finite_or_null(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

nlohmann::ordered_json catalogue_item(const ImageModel& model, bool installed) {
  const auto pack = model.pack();
  const bool qwen21 = pack && pack->family == MfluxFamily::kQwen21;
  const bool seedvr2 = pack && pack->family == MfluxFamily::kSeedVr2;
  nlohmann::ordered_json item;
  item["id"] = model.id;
  item["name"] = model.name;
  item["repo"] = model.repo;
  item["sizeGB"] = finite_or_null(std::round(static_cast<double>(model.size_gb) * 10) / 10);
  item["minRamGB"] = model.min_ram_gb;
  item["steps"] = model.steps;
  item["guidance"] = finite_or_null(static_cast<double>(model.guidance));
  item["defaultSize"] = model.default_size;
  item["unfiltered"] = model.unfiltered;
  item["description"] = model.description;
  item["retired"] = model.retired;
  item["installed"] = installed;
  item["family"] = pack ? "mflux" : "diffusers";
  item["editImages"] = qwen21 ? 10 : 0;
  item["userSampling"] = pack ? nlohmann::ordered_json(qwen21 && !pack->lora) : nlohmann::ordered_json(nullptr);
  item["loras"] = pack && !seedvr2;
  item["upscaler"] = seedvr2;
  return item;
}

nlohmann::ordered_json enhancer_item(const EnhancerListing& enhancer) {
  nlohmann::ordered_json item;
  item["id"] = enhancer.id;
  item["name"] = enhancer.name;
  item["repo"] = enhancer.repo;
  item["sizeGB"] = std::round(static_cast<double>(enhancer.size_bytes) / 100000000.0) / 10;
  item["minRamGB"] = 16;
  item["steps"] = 0;
  item["guidance"] = 0.0;
  item["defaultSize"] = 0;
  item["unfiltered"] = false;
  item["description"] = enhancer.description;
  item["retired"] = false;
  item["installed"] = enhancer.installed;
  item["family"] = "enhancer";
  item["enhancer"] = enhancer.edit_mode ? "i2i" : "t2i";
  item["editImages"] = 0;
  item["userSampling"] = nullptr;
  item["loras"] = false;
  return item;
}

}  // namespace

std::optional<MfluxPackSpec> ImageModel::pack() const {
  if (!mflux) return std::nullopt;
  return mflux_pack_spec(id);
}

const ImageModel* find_image_model(std::string_view id) {
  for (const ImageModel& model : IMAGE_CATALOG) {
    if (model.id == id) return &model;
  }
  return nullptr;
}

bool image_model_installed(const ImageModel& model, const fs::path& engine_dir) {
  if (auto pack = model.pack()) return mflux_model_installed(model.id, *pack);
  for (const fs::path& snapshot : snapshot_dirs(model.repo, engine_dir)) {
    if (snapshot_clean(model, snapshot)) return true;
  }
  return false;
}

bool image_model_installed(const ImageModel& model) { return image_model_installed(model, mlx_image_engine_dir()); }

std::optional<std::string> fp16_variant_for(const ImageModel& model, const fs::path& engine_dir) {
  if (!model.fp16) return std::nullopt;
  const auto snapshots = snapshot_dirs(model.repo, engine_dir);
  if (snapshots.empty()) return "fp16";
  const fs::path& snapshot = snapshots.front();
  auto text = read_small_text(snapshot / "model_index.json");
  if (!text) return "fp16";
  auto index = parse_model_index(*text);
  if (!index) return "fp16";
  for (const std::string& component : index->weights) {
    if (component_has_fp16(snapshot / component)) return "fp16";
  }
  return std::nullopt;
}

std::optional<std::string> fp16_variant_for(const ImageModel& model) {
  return fp16_variant_for(model, mlx_image_engine_dir());
}

void pin_clean_snapshot(const ImageModel& model, const fs::path& engine_dir) {
  if (model.mflux) return;
  for (const fs::path& snapshot : snapshot_dirs(model.repo, engine_dir)) {
    if (!snapshot_clean(model, snapshot)) continue;
    (void)write_installed_revision(hub_repo_dir(model.repo, engine_dir), snapshot);
    return;
  }
}

void pin_clean_snapshot(const ImageModel& model) { pin_clean_snapshot(model, mlx_image_engine_dir()); }

nlohmann::ordered_json image_models_listing(const std::function<bool(const ImageModel&)>& installed,
                                            const std::vector<EnhancerListing>& enhancers) {
  auto items = nlohmann::ordered_json::array();
  for (const ImageModel& model : IMAGE_CATALOG) {
    const bool is_installed = installed(model);
    if (model.retired && !is_installed) continue;
    items.push_back(catalogue_item(model, is_installed));
  }
  for (const EnhancerListing& enhancer : enhancers) items.push_back(enhancer_item(enhancer));
  return items;
}

}  // namespace velto::image
