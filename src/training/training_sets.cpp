#include "training/training_sets.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/text.h"
#include "files/character_names.h"

namespace velto::training {

namespace fs = std::filesystem;

namespace {

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool same_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) != bytes.size() || ec) return false;
  std::ifstream in(path, std::ios::binary);
  std::string held((std::istreambuf_iterator<char>(in)), {});
  return held.size() == bytes.size() && std::equal(held.begin(), held.end(), bytes.begin(), [](char a, uint8_t b) {
           return static_cast<uint8_t>(a) == b;
         });
}

}  // namespace

std::expected<std::string, std::string> stage_training_image(const fs::path& root, std::string_view set_id,
                                                             std::string_view filename,
                                                             const std::vector<uint8_t>& bytes,
                                                             std::string_view caption) {
  const std::string set = files::safe_name(set_id);
  if (set.empty()) return std::unexpected("invalid set id");
  const fs::path folder = root / "train" / set / "img";
  const std::string stem = training_image_stem(filename);
  const std::string extension = training_image_extension(filename);
  if (!is_training_image_extension(extension)) {
    return std::unexpected("unsupported image type (png, jpg, webp)");
  }
  if (bytes.empty() || bytes.size() > kTrainingImageLimit) {
    return std::unexpected("image is empty or larger than 40 MB");
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected("could not create the set dir: " + core::os_error_text(ec.value()));

  const std::string base = stem.empty() ? "photo_" + std::to_string(bytes.size() % 100000) : stem;
  std::string chosen;
  for (int n = 1; n <= 999 && chosen.empty(); ++n) {
    std::string candidate = n == 1 ? base : base + "_" + std::to_string(n);
    const fs::path photo = folder / (candidate + "." + extension);
    if (same_bytes(photo, bytes) || (!path_exists(photo) && !path_exists(folder / (candidate + ".txt")))) {
      chosen = std::move(candidate);
    }
  }
  // Every name taken: writing over one would lose another photo.
  if (chosen.empty()) {
    return std::unexpected("could not write the photo: every name from " + base + " to " + base + "_999 is taken");
  }

  std::string_view photo_bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto written = core::write_file_atomically(folder / (chosen + "." + extension), photo_bytes); !written) {
    return std::unexpected("could not write the photo: " + core::error_text(written.error()));
  }
  if (auto written = core::write_file_atomically(folder / (chosen + ".txt"), training_caption_text(caption));
      !written) {
    return std::unexpected("could not write the caption: " + core::error_text(written.error()));
  }
  return chosen + "." + extension;
}

std::expected<void, std::string> clear_training_set(const fs::path& root, std::string_view set_id,
                                                    core::Guarded<core::InstallStatus>& training) {
  const std::string set = files::safe_name(set_id);
  if (set.empty()) return std::unexpected("invalid set id");
  const fs::path folder = root / "train" / set;
  if (!path_exists(folder)) return {};
  // A running run reads the set's photos, caches and output.
  if (training.lock()->status == "running") {
    return std::unexpected("training is running; stop it before clearing a set");
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) return std::unexpected("could not clear the set: " + core::os_error_text(ec.value()));
  return {};
}

}  // namespace velto::training
