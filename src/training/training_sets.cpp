#include "training/training_sets.h"

#include <array>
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

constexpr size_t kCaptionLimit = 600;
constexpr std::array<std::string_view, 4> kExtensions = {"png", "jpg", "jpeg", "webp"};

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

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

std::string training_image_stem(std::string_view filename) {
  size_t end = filename.size();
  while (end > 0 && is_ascii_alnum(filename[end - 1])) --end;
  while (end > 0 && filename[end - 1] == '.') --end;
  return files::safe_name(filename.substr(0, end));
}

std::string training_image_extension(std::string_view filename) {
  size_t dot = filename.rfind('.');
  if (dot == std::string_view::npos) return "png";
  return core::to_lower_ascii(filename.substr(dot + 1));
}

std::string training_caption_text(std::string_view caption) {
  std::string words = core::collapse_white_space(caption);
  size_t at = 0;
  for (size_t count = 0; at < words.size() && count < kCaptionLimit; ++count) {
    at += std::max<size_t>(1, core::utf8_sequence_width(words, at));
  }
  words.resize(std::min(at, words.size()));
  while (!words.empty() && words.back() == ' ') words.pop_back();
  return words;
}

std::expected<std::string, std::string> stage_training_image(const fs::path& root, std::string_view set_id,
                                                             std::string_view filename,
                                                             const std::vector<uint8_t>& bytes,
                                                             std::string_view caption) {
  const std::string set = files::safe_name(set_id);
  if (set.empty()) return std::unexpected("invalid set id");
  const fs::path folder = root / "train" / set / "img";
  const std::string stem = training_image_stem(filename);
  const std::string extension = training_image_extension(filename);
  if (std::find(kExtensions.begin(), kExtensions.end(), extension) == kExtensions.end()) {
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
