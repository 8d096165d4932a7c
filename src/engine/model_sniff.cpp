/*
 * Tells which model family a file belongs to from its tensor names and, in one case, a tensor's
 * shape. For each request, sniff_safetensors finds the path with locate and looks it up in the
 * cache by path, size and write time. On a miss, read_safetensors_family parses the header and
 * hands the tensors to classify_tensors. The result function forms the answer for hits, misses and
 * failures alike, so the output lines up with the requests. The cache is the only state shared
 * between threads.
 */
#include "engine/model_sniff.h"

#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <tuple>

#include "core/json_duplicates.h"
#include "core/text.h"
#include "files/safetensors_header.h"

namespace velto::engine {
namespace fs = std::filesystem;
namespace {

using CacheKey = std::tuple<std::string, uint64_t, int64_t>;  // path, size, mtime (ns)

// A rewritten file normally has another size or time and thus another key, so its old answer is
// not used for the new content.
struct SniffCache {
  std::mutex mutex;
  std::map<CacheKey, std::optional<Classification>> entries;  // nothing: unreadable
};

SniffCache& sniff_cache() {
  static SniffCache cache;
  return cache;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

std::optional<fs::path> locate(const SniffRequest& request, const files::ComfyTargets& targets) {
  std::vector<std::string> types;
  // Any other folder name leaves the list empty and ends the lookup before the name is examined.
  if (request.folder == "checkpoints") types = {"checkpoints"};
  if (request.folder == "diffusion_models") types = {"diffusion_models", "unet"};
  if (types.empty()) return std::nullopt;

  auto [subfolder, file] = files::split_last_component(request.name);
  // A value from the check is the refusal, so a set optional means stop.
  if (!subfolder.empty() && files::check_subfolder_is_safe(subfolder)) return std::nullopt;
  // A name that safe_file_name would alter is refused, not looked up under the altered name.
  if (files::safe_file_name(file) != file) return std::nullopt;
  std::string lower = core::to_lower_ascii(file);
  if (!lower.ends_with(".safetensors") && !lower.ends_with(".sft")) return std::nullopt;

  std::vector<fs::path> folders;
  // The folder map and the ComfyUI path can name the same folder. Keeping the first occurrence
  // preserves the search order, which decides the file when several folders hold the name.
  auto add = [&](const fs::path& folder) {
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  };
  for (const auto& type : types) {
    if (targets.folder_map) {
      for (const auto& folder : comfy::comfy_folder_lookup(*targets.folder_map, type)) add(folder);
    }
    if (targets.comfy_path) add(fs::path(*targets.comfy_path) / "models" / type);
  }
  for (const auto& folder : folders) {
    fs::path path = subfolder.empty() ? folder / file : folder / subfolder / file;
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) return path;
  }
  return std::nullopt;
}

// An unreadable file and one of unknown family both get a null arch, so the caller cannot tell
// them apart by that field.
nlohmann::ordered_json result(const SniffRequest& request, const std::optional<Classification>& found) {
  nlohmann::ordered_json arch = nullptr;
  if (found && found->arch) arch = *found->arch;
  return nlohmann::ordered_json{{"folder", request.folder},
                                {"name", request.name},
                                {"arch", arch},
                                {"hasTextEncoder", found ? found->has_text_encoder : false},
                                {"hasVae", found ? found->has_vae : false}};
}

}  // namespace

Classification classify_tensors(const std::vector<std::pair<std::string, files::TensorShape>>& tensors) {
  Classification out;
  std::set<std::string, std::less<>> segments;
  std::optional<uint64_t> caption_width;
  for (const auto& [full_name, shape] : tensors) {
    std::string_view name = full_name;
    if (name == "__metadata__") continue;
    // Bundled text-encoder and VAE tensors set their flag and add no segment, so the family is
    // judged by the remaining tensors.
    if (starts_with(name, "text_encoders.") || starts_with(name, "conditioner.") ||
        starts_with(name, "cond_stage_model.")) {
      out.has_text_encoder = true;
      continue;
    }
    if (starts_with(name, "vae.") || starts_with(name, "first_stage_model.")) {
      out.has_vae = true;
      continue;
    }
    // The longest prefix must come first, since "model." also begins "model.diffusion_model.".
    // Only one is removed: "model.diffusion_model.double_blocks.0.weight" leaves the segment
    // "double_blocks".
    for (std::string_view prefix : {"model.diffusion_model.", "diffusion_model.", "model."}) {
      if (starts_with(name, prefix)) {
        name.remove_prefix(prefix.size());
        break;
      }
    }
    if (name == "cap_embedder.0.weight") {
      caption_width = (shape && !shape->empty()) ? std::optional(shape->front()) : std::nullopt;
    }
    // A name without a dot is stored whole, because substr accepts npos as its length.
    segments.emplace(name.substr(0, name.find('.')));
  }
  auto has = [&](std::string_view segment) { return segments.contains(segment); };
  // The first matching row wins, so narrow rows must stay above wide ones. A file with
  // "distilled_guidance_layer", "double_blocks" and "single_blocks" is "chroma"; with the rows
  // swapped it would be "flux".
  auto pick = [&]() -> std::optional<std::string> {
    if (has("audio_patch_proj") && has("video_patch_proj")) return "minimaxh3";
    if (has("double_stream_modulation_img")) return "flux2";
    if (has("distilled_guidance_layer")) return "chroma";
    if (has("double_blocks") && has("single_blocks")) return "flux";
    if (has("txtfusion") && has("blocks")) return "krea2";
    if (has("noise_refiner") && has("context_refiner") && has("cap_embedder")) {
      // An absent or empty shape leaves the width unset, which compares unequal to 2560 and gives
      // "lumina2".
      return caption_width == 2560 ? "zimage" : "lumina2";
    }
    if (has("text_proj") && has("x_embedder") && has("layers")) return "ernie_image";
    if (has("transformer_blocks") && has("img_in") && has("txt_in")) {
      return has("modulation") ? "qwenimage" : "qwenimage1";
    }
    if (has("double_stream_blocks")) return "hidream";
    if (has("joint_blocks")) return "sd3";
    if (has("input_blocks") && has("output_blocks")) return has("label_emb") ? "sdxl" : "sd15";
    if (has("down_blocks") && has("up_blocks")) return has("add_embedding") ? "sdxl" : "sd15";
    if (has("blocks") && has("patch_embedding")) return "wan";
    // This row is for files whose own tensors begin with "decoder". A file holding nothing but
    // "vae." tensors has no segments, so it gets the VAE flag and no family.
    if (has("decoder") && (has("encoder") || has("post_quant_conv")) && !out.has_text_encoder) return "vae";
    if (has("text_model") || has("embed_tokens") || (has("encoder") && has("shared"))) return "text_encoder";
    return std::nullopt;
  };
  out.arch = pick();
  return out;
}

// A failed read, invalid JSON and a top level that is not an object all give nothing. A readable
// header of unknown family gives a Classification without arch.
std::optional<Classification> read_safetensors_family(const fs::path& path) {
  auto header = files::read_safetensors_header(path);
  if (!header) return std::nullopt;
  // nlohmann's parser allows surrounding JSON white space and nothing else.
  auto parsed = core::parse_json_bounded(*header);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return classify_tensors(files::tensor_shape_from_header(parsed));
}

nlohmann::ordered_json sniff_safetensors(const std::vector<SniffRequest>& requests,
                                         const files::ComfyTargets& targets) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& request : requests) {
    auto path = locate(request, targets);
    std::error_code size_ec, time_ec;
    uint64_t size = path ? fs::file_size(*path, size_ec) : 0;
    auto written = path ? fs::last_write_time(*path, time_ec) : fs::file_time_type{};
    // Without a path, size and time there is no complete key, so this failure is not cached and
    // the next request tries again.
    if (!path || size_ec || time_ec) {
      out.push_back(result(request, std::nullopt));
      continue;
    }
    CacheKey key{path->string(), size, written.time_since_epoch().count()};
    auto& cache = sniff_cache();
    {
      // The answer is built under the lock because the hit refers to an entry of the shared map.
      std::lock_guard lock(cache.mutex);
      if (auto hit = cache.entries.find(key); hit != cache.entries.end()) {
        out.push_back(result(request, hit->second));
        continue;
      }
    }
    auto outcome = read_safetensors_family(*path);
    {
      // Two threads that miss on the same key may both read the file; the later one overwrites the
      // entry.
      std::lock_guard lock(cache.mutex);
      cache.entries[key] = outcome;
    }
    out.push_back(result(request, outcome));
  }
  return out;
}

}  // namespace velto::engine
