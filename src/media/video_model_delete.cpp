/*
 * Takes video model files off the disk without breaking the models that share them. The command
 * entry checks the id, refuses while a video job or a model install runs, then hands the catalogue
 * row to one of two removers; the Motion Control folder is removed in the entry itself. Neither
 * remover repeats the running checks, so a direct caller has to make them first. What may go is
 * worked out from the disk on each call: marker files in the encoder folder, filled weights
 * folders and the readiness of other rows.
 */
#include "media/video_model_delete.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "core/errors.h"
#include "media/video_store.h"

namespace velto::media {
namespace fs = std::filesystem;

namespace {

std::unexpected<core::Error> failure(std::string text) { return core::fail(core::ErrorKind::kOther, std::move(text)); }

// A path that cannot be examined counts as absent: the error code is dropped and exists() then
// yields false.
bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::string os_text(const std::error_code& ec) { return core::error_text(core::os_error(ec)); }

// Whether another row reads the encoder folder: a variant through its used-by
// marker, a row with weights of its own through those weights.
bool encoder_used_elsewhere(const VideoModel& row, const fs::path& encoder) {
  // One entry in the other row's weights folder already counts as use, so an unfinished install
  // also keeps the encoder.
  for (const VideoModel& other : VIDEO_CATALOG) {
    if (other.id == row.id || other.text_encoder_repo != row.text_encoder_repo) continue;
    const bool uses = other.base_model.empty() ? dir_has_entries(video_weights_dir(other))
                                               : path_exists(used_by_marker(encoder, other.id));
    if (uses) return true;
  }
  return false;
}

// Stricter than the encoder test: a row on the same base holds the weights back only when its own
// files are ready.
bool weights_needed_elsewhere(const VideoModel& row, const VideoModel& base) {
  for (const VideoModel& other : VIDEO_CATALOG) {
    if (other.id == row.id || video_base_row(other).id != base.id) continue;
    if (model_files_ready(other)) return true;
  }
  return false;
}

}  // namespace

core::Result<nlohmann::json> video_delete_model(const VideoChildSlot& video_child, const core::InstallSlot& model_slot,
                                                const nlohmann::json& args) {
  if (!args.is_object() || !args.contains("id") || !args["id"].is_string()) return failure("missing id");
  const std::string id = args["id"].get<std::string>();
  constexpr std::string_view kInstalling = "A video model is still installing. Wait for it to finish, or stop it first.";

  if (id == kMotionControlId) {
    if (video_job_running(video_child)) return failure("A video is being generated. Cancel it before removing Motion Control.");
    if (core::install_is_running(*model_slot.status)) return failure(std::string(kInstalling));
    const fs::path folder = ic_lora_dir();
    // A folder that is not there is a success as well, so a second removal gives the same answer.
    if (path_exists(folder)) {
      std::error_code ec;
      fs::remove_all(folder, ec);
      if (ec) return failure("delete " + id + ": " + os_text(ec));
    }
    return nlohmann::json{{"ok", true}, {"id", kMotionControlId}};
  }

  const VideoModel* row = find_video_model(id);
  if (row == nullptr) return failure("unknown video model id: " + id);
  if (video_job_running(video_child)) return failure("A video is being generated. Cancel it before deleting the model.");
  if (core::install_is_running(*model_slot.status)) return failure(std::string(kInstalling));
  if (auto part = args.find("part"); part != args.end() && part->is_string()) {
    if (*part == "talking") return remove_talking_part(*row);
    return failure("unknown part of a video model: " + part->get<std::string>());
  }
  return delete_video_model(*row);
}

core::Result<nlohmann::json> delete_video_model(const VideoModel& row) {
  const VideoModel& base = video_base_row(row);
  const fs::path weights = video_model_dir(base.id);
  const bool shared = base.id != row.id;
  // Has to be read before the first removal, because it must describe the disk as the call found
  // it.
  const bool was_installed = model_files_ready(row);
  const std::string id(row.id);
  std::error_code ignored;

  std::optional<fs::path> encoder;
  if (!row.text_encoder_repo.empty()) encoder = text_encoder_dir(row.text_encoder_repo);
  const bool free_encoder = encoder && is_folder(*encoder) && !encoder_used_elsewhere(row, *encoder);

  // A variant keeps its weights under the base row, so an existing weights folder proves nothing
  // about it. Its marker, or an encoder no other row uses, shows that there is something to
  // remove.
  if (shared) {
    const bool marked = encoder && path_exists(used_by_marker(*encoder, row.id));
    if (!free_encoder && !marked) return failure(id + " is not installed");
    if (encoder) fs::remove(used_by_marker(*encoder, row.id), ignored);
  } else if (!free_encoder && !is_folder(weights)) {
    return failure(id + " is not installed");
  }
  if (free_encoder) fs::remove_all(*encoder, ignored);

  const bool free_weights = !weights_needed_elsewhere(row, base);
  // A variant that was not ready on entry leaves the base weights alone. A row with weights of its
  // own loses even an incomplete folder, which is how a half-finished install is cleared.
  if ((!shared || was_installed) && free_weights && is_folder(weights)) {
    std::error_code ec;
    fs::remove_all(weights, ec);
    if (ec) return failure("delete " + id + ": " + os_text(ec));
  }
  if (model_files_ready(row)) {
    return failure(std::string(row.name) +
                   " runs on files that other installed models use, so there is nothing to remove. Delete those "
                   "models to free the space.");
  }
  // Runs only on the way to success, so a refusal above keeps the download cache; a failure here
  // does not change the answer.
  fs::remove_all(video_hf_cache_dir() / "xet", ignored);
  return nlohmann::json{{"ok", true}, {"id", row.id}};
}

// Takes one file and leaves the model's other weights. Unlike the Motion Control removal, a
// missing file is an error here.
core::Result<nlohmann::json> remove_talking_part(const VideoModel& row) {
  if (!has_talking_part(row)) return failure(std::string(row.name) + " has no Talking Character part.");
  const fs::path file = video_weights_dir(row) / std::string(kTalkingFile);
  if (!path_exists(file)) return failure("the Talking Character part of " + std::string(row.id) + " is not installed");
  std::error_code ec;
  fs::remove(file, ec);
  if (ec) return failure("delete " + file.string() + ": " + os_text(ec));
  return nlohmann::json{{"ok", true}, {"id", row.id}, {"part", "talking"}};
}

}  // namespace velto::media
