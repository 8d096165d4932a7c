#include "image/lora_folder.h"

#include <algorithm>
#include <system_error>

#include "core/errors.h"
#include "core/paths.h"
#include "core/text.h"
#include "image/lora_inspect.h"
#include "platform/trash.h"

namespace velto::image {
namespace fs = std::filesystem;

namespace {

std::unexpected<core::Error> refuse(std::string text) {
  return core::fail(core::ErrorKind::kInvalidArgument, std::move(text));
}

std::vector<std::string_view> parts_of(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

bool inside(const fs::path& folder, const fs::path& path) {
  auto [folder_end, path_at] = std::ranges::mismatch(folder, path);
  return folder_end == folder.end();
}

core::Status create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    return core::fail(core::ErrorKind::kIo,
                      "cannot create " + folder.string() + ": " + core::error_text(core::os_error(ec)));
  }
  return {};
}

struct LoraItem {
  std::string name;
  uint64_t size = 0;
  fs::path path;
};

void scan_lora_dir(const fs::path& canonical_root, const fs::path& dir, const std::string& prefix, int depth,
                   std::vector<LoraItem>& items) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file_name = it->path().filename().string();
    if (file_name.empty() || file_name.starts_with('.') || !core::is_valid_utf8(file_name)) continue;
    std::error_code canon_ec;
    const fs::path canonical = fs::canonical(it->path(), canon_ec);
    if (canon_ec || !inside(canonical_root, canonical)) continue;
    const std::string name = prefix + file_name;
    std::error_code type_ec;
    if (fs::is_directory(canonical, type_ec)) {
      if (depth <= 1) scan_lora_dir(canonical_root, it->path(), name + "/", depth + 1, items);
    } else if (fs::is_regular_file(canonical, type_ec) && is_safetensors_name(file_name)) {
      std::error_code size_ec;
      const uint64_t size = fs::file_size(canonical, size_ec);
      items.push_back({name, size_ec ? 0 : size, canonical});
    }
  }
}

}  // namespace

fs::path mlx_loras_dir() { return core::app_data_dir() / "loras"; }

std::string lora_missing_text(std::string_view name) {
  return "The LoRA " + lora_display_name(name) + " is no longer in the LoRA folder. Turn it off or put the file back.";
}

core::Result<fs::path> resolve_lora(const fs::path& folder, std::string_view name) {
  if (name.empty() || name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return refuse(std::string(kLoraNotInFolderText));
  }
  if (!is_safetensors_name(name) || name.starts_with('/')) return refuse(std::string(kLoraNotInFolderText));
  for (std::string_view part : parts_of(name, '/')) {
    if (part.empty() || part == "." || part == "..") return refuse(std::string(kLoraNotInFolderText));
  }
  std::error_code ec;
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return core::fail(core::ErrorKind::kNotFound, lora_missing_text(name));
  const fs::path file = fs::canonical(folder / fs::path(std::string(name)), ec);
  if (ec) return core::fail(core::ErrorKind::kNotFound, lora_missing_text(name));
  if (!inside(root, file)) return refuse(std::string(kLoraNotInFolderText));
  if (!fs::is_regular_file(file, ec)) return core::fail(core::ErrorKind::kNotFound, lora_missing_text(name));
  return file;
}

core::Result<nlohmann::ordered_json> list_loras(const fs::path& folder) {
  TRY(create_folder(folder));
  std::vector<LoraItem> items;
  std::error_code ec;
  const fs::path root = fs::canonical(folder, ec);
  if (!ec) scan_lora_dir(root, root, "", 1, items);
  std::ranges::sort(items, [](const LoraItem& a, const LoraItem& b) {
    const std::string la = core::to_lower_ascii(a.name), lb = core::to_lower_ascii(b.name);
    return la != lb ? la < lb : a.name < b.name;
  });
  auto loras = nlohmann::ordered_json::array();
  for (const LoraItem& item : items) {
    nlohmann::ordered_json entry;
    entry["name"] = item.name;
    entry["sizeBytes"] = item.size;
    entry["keys"] = lora_keys_text(classify_lora_keys(item.path).second);
    entry["alpha"] = alpha_kind_text(lora_alpha_profile(item.path).kind);
    loras.push_back(std::move(entry));
  }
  nlohmann::ordered_json reply;
  reply["dir"] = folder.string();
  reply["loras"] = std::move(loras);
  return reply;
}

core::Result<nlohmann::ordered_json> delete_lora(const fs::path& folder, const nlohmann::json& args) {
  const auto name = args.is_object() ? args.find("name") : args.end();
  if (!args.is_object() || name == args.end() || !name->is_string()) {
    return core::fail(core::ErrorKind::kInvalidArgument, "missing name");
  }
  const std::string text = name->get<std::string>();
  const fs::path file = TRY(resolve_lora(folder, text));
  if (auto trashed = platform::move_to_trash(file); !trashed) {
    return core::fail(core::ErrorKind::kIo, "Could not move " + lora_display_name(text) + " to the Trash: " +
                                                core::error_text(trashed.error()));
  }
  nlohmann::ordered_json reply;
  reply["ok"] = true;
  reply["name"] = text;
  return reply;
}

core::Result<nlohmann::ordered_json> open_loras_folder(const fs::path& folder) {
  TRY(create_folder(folder));
  return core::fail(core::ErrorKind::kUnavailable,
                    "This folder belongs to the image engine of the Mac. On this system LoRAs live in ComfyUI's "
                    "models/loras folder. (" +
                        folder.string() + ")");
}

core::Result<std::vector<std::pair<fs::path, double>>> check_video_lora(const std::vector<LoraArg>& loras,
                                                                        const fs::path& folder, bool ltx_engine,
                                                                        std::string_view model_label) {
  std::vector<std::pair<fs::path, double>> checked;
  for (const LoraArg& lora : loras) {
    const fs::path file = TRY(resolve_lora(folder, lora.name));
    const std::string shown = lora_display_name(lora.name);
    const auto names = lora_tensor_names(file);
    const auto [dora, keys] = classify_lora_names(names);
    if (keys == LoraKeys::kUnreadable) {
      return refuse(shown + " is not a LoRA file the video engine can read. It may be an incomplete download.");
    }
    if (dora) return refuse(shown + " is a DoRA. The video engines of the Mac read plain LoRAs only.");
    if (ltx_engine) {
      const bool ltx = std::ranges::any_of(*names, [](std::string_view name) {
        if (name.starts_with("diffusion_model.")) name.remove_prefix(16);
        if (!name.starts_with("transformer_blocks.")) return false;
        return std::ranges::any_of(parts_of(name, '.'), [](std::string_view part) { return part == "lora_A"; });
      });
      if (!ltx) {
        return refuse(shown + " is not a LoRA for LTX, or not in a format " + std::string(model_label) +
                      " reads on a Mac. It takes LoRAs of the LTX transformer with lora_A and lora_B keys, the format "
                      "of the LTX trainer and of ComfyUI. Turn this LoRA off or pick another one.");
      }
    } else if (keys == LoraKeys::kOther) {
      return refuse(shown + " is not a plain LoRA. " + std::string(model_label) +
                    " reads LoRAs with lora_A and lora_B or lora_down and lora_up keys. Turn this LoRA off or pick "
                    "another one.");
    }
    double strength = clamp_lora_strength(lora.strength);
    if (ltx_engine) {
      const AlphaProfile profile = lora_alpha_profile(file);
      if (profile.kind == AlphaProfile::Kind::kUniform) strength *= profile.scale;
    }
    checked.emplace_back(file, strength);
  }
  return checked;
}

}  // namespace velto::image
