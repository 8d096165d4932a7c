/*
 * Maps catalog rows to folders and marker files under one store root and judges from them what is
 * installed. The tests build on each other: the base row's weights first, then the row's encoder
 * and its marker, then the engine one family needs. The listing and the install plan draw on the
 * same tests. No result is kept between calls, so an answer reflects the disk at that moment and
 * may change with the next call.
 */
#include "media/video_store.h"

#include <cmath>
#include <limits>
#include <string>
#include <system_error>

#include "core/paths.h"
#include "media/ltx2_engine.h"

namespace velto::media {
namespace fs = std::filesystem;

namespace {

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// "org/name" becomes "org--name", which keeps a repo to a single folder level.
std::string folder_name_of_repo(std::string_view repo) {
  std::string name;
  for (char c : repo) {
    if (c == '/') {
      name += "--";
    } else {
      name += c;
    }
  }
  return name;
}

// Rounding happens after widening to double: 6.7f widens to about 6.6999998, times 10 rounds to
// 67, and 67 / 10 is sent as 6.7. JSON has no NaN or infinity, so those become null.
nlohmann::json rounded_tenth(float value) {
  if (!std::isfinite(value)) return nullptr;
  return std::round(static_cast<double>(value) * 10) / 10;
}

// Keeps the float's exact value without rounding, so 0.1f goes out as about 0.100000001.
nlohmann::json widened(float value) {
  if (!std::isfinite(value)) return nullptr;
  return static_cast<double>(value);
}

template <typename T>
nlohmann::json or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

fs::path video_store_dir() { return core::app_local_dir() / "mlx-video"; }
fs::path video_model_dir(std::string_view id) { return video_store_dir() / std::string(id); }
fs::path source_checkpoint_dir(std::string_view id) { return video_model_dir(id) / "src"; }
fs::path converted_marker(std::string_view id) { return video_model_dir(id) / ".kh-converted"; }
fs::path installing_marker(std::string_view id) { return video_model_dir(id) / ".kh-installing"; }
fs::path text_encoder_dir(std::string_view repo) { return video_store_dir() / "_encoders" / folder_name_of_repo(repo); }
fs::path used_by_marker(const fs::path& encoder_dir, std::string_view id) {
  return encoder_dir / (".kh-used-by-" + std::string(id));
}
fs::path ic_lora_dir() { return video_store_dir() / "_ic-lora" / folder_name_of_repo(kMotionControlRepo); }
fs::path ic_lora_file() { return ic_lora_dir() / std::string(kMotionControlFile); }
fs::path video_hf_cache_dir() { return video_store_dir() / ".hf-cache"; }

// A convert row's checkpoint goes into its own subfolder, apart from the converted weights in
// "mlx".
fs::path video_download_dir(const VideoModel& row) {
  return row.needs_convert ? source_checkpoint_dir(row.id) : video_model_dir(row.id);
}

fs::path video_weights_dir(const VideoModel& row) {
  // Folder and convert flag both come from the base row, so a row built on another one shares that
  // row's weights.
  const VideoModel& base = video_base_row(row);
  return base.needs_convert ? video_model_dir(base.id) / "mlx" : video_model_dir(base.id);
}

bool dir_has_entries(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return false;
  fs::directory_iterator it(folder, ec);
  return !ec && it != fs::directory_iterator();
}

// Looks for the config and at least one weights file by name only; sizes and the number of files
// are not compared. A read error ends the loop and gives false.
bool text_encoder_installed(const fs::path& folder) {
  if (!path_exists(folder / "config.json")) return false;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".safetensors") return true;
  }
  return false;
}

bool weights_ready(const VideoModel& base) {
  if (!dir_has_entries(video_weights_dir(base))) return false;
  // Checked before the other marker, so a finished convert counts as ready even while
  // ".kh-installing" or "src" is still there.
  if (base.needs_convert && path_exists(converted_marker(base.id))) return true;
  // For a row without a convert this marker lies in the weights folder itself, so the marker alone
  // would pass the entries test above; this line turns that case down.
  if (path_exists(installing_marker(base.id))) return false;
  if (!base.needs_convert) return true;
  // A leftover "src" without the converted marker means the convert may have stopped halfway, with
  // "mlx" only partly filled.
  return !path_exists(source_checkpoint_dir(base.id));
}

bool model_files_ready(const VideoModel& row) {
  if (!weights_ready(video_base_row(row))) return false;
  if (row.text_encoder_repo.empty()) return true;
  const fs::path encoder = text_encoder_dir(row.text_encoder_repo);
  if (!text_encoder_installed(encoder)) return false;
  // Base weights and encoder are shared, so their presence does not show that this row was
  // installed; the marker carrying its id does.
  if (!row.base_model.empty()) return path_exists(used_by_marker(encoder, row.id));
  return true;
}

bool video_model_installed(const VideoModel& row) {
  if (!model_files_ready(row)) return false;
  return row.family != kFamilyLtx2q || ltx2_engine_installed();
}

bool talking_part_ready(const VideoModel& row) {
  // The file is looked for beside the base row's weights, so rows with the same base share it.
  return has_talking_part(row) && video_model_installed(row) && path_exists(video_weights_dir(row) / std::string(kTalkingFile));
}

bool ic_lora_installed() {
  std::error_code ec;
  const fs::path file = ic_lora_file();
  if (!fs::is_regular_file(file, ec)) return false;
  const auto size = fs::file_size(file, ec);
  // Only the exact size counts, so a partly downloaded file is not taken as installed.
  return !ec && size == kMotionControlBytes;
}

// Zero also tells install_plan that there is no encoder to fetch.
float text_encoder_gb(const VideoModel& row) {
  if (row.text_encoder_repo.empty() || text_encoder_installed(text_encoder_dir(row.text_encoder_repo))) return 0;
  return row.text_encoder_repo == kAbliteratedEncoderRepo ? 6.7f : 8.1f;
}

InstallPlan install_plan(const VideoModel& row) {
  InstallPlan plan;
  const float encoder_gb = text_encoder_gb(row);
  if (encoder_gb > 0) plan.encoder_dir = text_encoder_dir(row.text_encoder_repo);
  const double bytes = (static_cast<double>(encoder_gb) + static_cast<double>(row.size_gb)) * 1e9;
  // Written as a negation so that NaN lands here together with zero and negative sums.
  if (!(bytes > 0)) {
    // The casts need a value in range: the uint64_t maximum becomes 2^64 as a double, so the next
    // test catches whatever would not fit. A 10 GB row with an 8.1 GB encoder gives about 18.1e9
    // bytes.
    plan.expected_bytes = 0;
  } else if (bytes >= static_cast<double>(std::numeric_limits<uint64_t>::max())) {
    plan.expected_bytes = std::numeric_limits<uint64_t>::max();
  } else {
    plan.expected_bytes = static_cast<uint64_t>(bytes);
  }
  return plan;
}

// Runs the disk tests for each row on every call.
nlohmann::json video_models_listing() {
  nlohmann::json rows = nlohmann::json::array();
  for (const VideoModel& row : VIDEO_CATALOG) {
    // Raises this family to at least 32: a minimum of 16 is listed as 32, one of 64 stays 64.
    const uint32_t recommended = row.family == kFamilyWan2 ? std::max<uint32_t>(row.min_ram_gb, 32) : row.min_ram_gb;
    // maxPixels is the area of the default size: 768 by 512 would allow 393,216 pixels, so a
    // longer side has to be paid for with a shorter one. The side limits and maxSteps are the same
    // for all rows.
    rows.push_back({
        {"id", row.id},
        {"name", row.name},
        {"family", row.family},
        {"repo", row.repo},
        {"description", row.description},
        {"sizeGB", rounded_tenth(row.size_gb)},
        {"minRamGB", row.min_ram_gb},
        {"recommendedRamGB", recommended},
        {"measuredRunSecondsPerClipSecond", widened(row.measured_run_seconds_per_clip_second)},
        {"textEncoderGB", rounded_tenth(text_encoder_gb(row))},
        {"starter", row.starter},
        {"needsConvert", row.needs_convert},
        {"unfiltered", row.unfiltered},
        {"requiresImage", row.requires_image},
        {"acceptsImage", accepts_image(row)},
        {"fps", video_fps(row)},
        {"defaultFrames", row.default_frames},
        {"defaultWidth", row.default_width},
        {"defaultHeight", row.default_height},
        {"sizeGrid", or_null(video_size_grid(row))},
        {"maxPixels", row.default_width * row.default_height},
        {"minSide", 256},
        {"maxSide", 1280},
        {"steps", or_null(video_default_steps(row))},
        {"maxSteps", 60},
        {"negativePrompt", takes_negative_prompt(row)},
        {"userSampling", true},
        {"loras", supports_loras(row)},
        {"multishot", multishot(row)},
        {"motion", motion_capable(row)},
        {"talking", has_talking_part(row)},
        {"talkingGB", widened(row.talking_gb)},
        {"talkingReady", talking_part_ready(row)},
        {"installed", video_model_installed(row)},
    });
  }
  return rows;
}

}  // namespace velto::media
