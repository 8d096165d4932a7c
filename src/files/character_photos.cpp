#include "files/character_photos.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "core/atomic_file.h"
#include "core/base64_text.h"
#include "core/lossy_utf8.h"
#include "core/text.h"
#include "files/character_marker.h"
#include "files/character_names.h"
#include "files/folder_images.h"
#include "platform/jpeg_encode.h"

namespace velto::files {
namespace fs = std::filesystem;
namespace {

constexpr int kJpegQuality = 90;

bool is_plain_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool same_name_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return core::to_lower_ascii(a) == core::to_lower_ascii(b);
}

// The text after the file name's last ".", unless that is its first byte.
std::optional<std::string> extension_of(const std::string& file_name) {
  size_t dot = file_name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return file_name.substr(dot + 1);
}

std::string stem_of(const std::string& file_name) {
  std::string stem = fs::path(file_name).stem().string();
  return stem.empty() ? "photo" : process::lossy_utf8(stem);
}

std::optional<CharacterPhoto> raw_photo(const std::string& file_name, const std::string& bytes) {
  auto extension = extension_of(file_name);
  if (!extension || !core::is_valid_utf8(*extension) || bytes.size() > kMaxRawPhotoBytes) return std::nullopt;
  std::string lower = core::to_lower_ascii(*extension);
  std::string mime = lower == "png" ? "image/png" : lower == "webp" ? "image/webp" : "image/jpeg";
  return CharacterPhoto{process::lossy_utf8(file_name), std::move(mime), encode_base64(bytes)};
}

// Whether the set folder belongs to the LoRA file `file_name` (lora_path:
// where that file is, when it is in a LoRA folder).
bool set_belongs_to(const fs::path& set_folder, const std::string& file_name,
                    const std::optional<fs::path>& lora_path) {
  auto text = core::read_whole_file(set_folder / kMarkerFileName);
  if (!text) return is_plain_file(set_folder / "out" / file_name);
  auto marker = parse_marker(*text);
  if (!marker || !same_name_ignoring_ascii_case(marker->lora, file_name)) return false;
  if (!lora_path) return true;
  auto facts = file_size_and_modified(*lora_path);
  if (!facts) return true;
  return marker->bytes == facts->size && marker->modified == facts->modified;
}

}  // namespace

platform::RgbaImage fit_photo(const platform::RgbaImage& image) {
  const uint32_t larger = std::max(image.width, image.height);
  if (larger <= kMaxPhotoSide) return image;
  const double factor = std::min(double(kMaxPhotoSide) / image.width, double(kMaxPhotoSide) / image.height);
  auto side = [&](uint32_t old) {
    return std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(old * factor)));
  };
  platform::RgbaImage out;
  out.width = side(image.width);
  out.height = side(image.height);
  // Source column x lands in target column x * new / old (and rows alike),
  // so every source pixel is summed into exactly one target pixel.
  std::vector<uint64_t> sums(static_cast<size_t>(out.width) * out.height * 4, 0);
  std::vector<uint32_t> counts(static_cast<size_t>(out.width) * out.height, 0);
  std::vector<uint32_t> column(image.width);
  for (uint32_t x = 0; x < image.width; ++x) column[x] = static_cast<uint32_t>(uint64_t(x) * out.width / image.width);
  for (uint32_t y = 0; y < image.height; ++y) {
    const size_t target_row = static_cast<size_t>(uint64_t(y) * out.height / image.height) * out.width;
    const uint8_t* source = image.pixels.data() + static_cast<size_t>(y) * image.width * 4;
    for (uint32_t x = 0; x < image.width; ++x) {
      const size_t target = target_row + column[x];
      for (int c = 0; c < 4; ++c) sums[target * 4 + c] += source[x * 4 + c];
      ++counts[target];
    }
  }
  out.pixels.resize(sums.size());
  for (size_t i = 0; i < counts.size(); ++i) {
    const uint32_t n = std::max<uint32_t>(1, counts[i]);
    for (int c = 0; c < 4; ++c) out.pixels[i * 4 + c] = static_cast<uint8_t>((sums[i * 4 + c] + n / 2) / n);
  }
  return out;
}

std::optional<CharacterPhoto> encode_character_photo_bytes(const std::string& file_name, const std::string& bytes) {
  auto extension = extension_of(file_name);
  auto decoded = platform::decode_picture(bytes, extension ? core::to_lower_ascii(*extension) : std::string());
  if (!decoded) return raw_photo(file_name, bytes);
  platform::RgbaImage fitted = fit_photo(*decoded);
  auto jpeg = platform::encode_jpeg_rgba(fitted.pixels.data(), fitted.width, fitted.height, kJpegQuality);
  if (!jpeg) return std::nullopt;
  return CharacterPhoto{stem_of(file_name) + ".jpg", "image/jpeg", encode_base64(*jpeg)};
}

std::optional<CharacterPhoto> encode_character_photo(const fs::path& photo) {
  std::string file_name = photo.filename().string();
  auto bytes = core::read_whole_file(photo);
  if (!bytes) return std::nullopt;
  return encode_character_photo_bytes(file_name, *bytes);
}

nlohmann::json list_character_photos(const fs::path& train_dir, const std::optional<fs::path>& lora_dir,
                                     const std::string& file, uint32_t limit, bool count_only) {
  const nlohmann::json none = {{"count", 0}, {"photos", nlohmann::json::array()}};
  auto name = character_name_from_lora(file);
  if (!name) return none;
  std::string set_name = safe_name(*name);
  if (set_name.empty()) return none;
  const fs::path set_folder = train_dir / set_name;
  const std::string file_name = lora_file_part(file);
  std::optional<fs::path> lora_path;
  if (lora_dir && is_plain_file(*lora_dir / file_name)) lora_path = *lora_dir / file_name;
  if (!set_belongs_to(set_folder, file_name, lora_path)) return none;

  std::error_code ec;
  fs::directory_iterator listing(set_folder / "img", ec);
  if (ec) return none;
  auto images = list_folder_images(std::move(listing));
  std::stable_sort(images.begin(), images.end(), [](const FolderImage& a, const FolderImage& b) {
    if (a.area != b.area) return a.area > b.area;
    return a.path < b.path;
  });
  if (count_only) {
    return {{"count", std::min<size_t>(images.size(), limit)}, {"photos", nlohmann::json::array()}};
  }
  nlohmann::json photos = nlohmann::json::array();
  for (const auto& image : images) {
    if (photos.size() >= limit) break;
    auto photo = encode_character_photo(image.path);
    if (!photo) continue;
    photos.push_back({{"name", photo->name}, {"mime", photo->mime}, {"base64", photo->base64}});
  }
  return {{"count", photos.size()}, {"photos", std::move(photos)}};
}

}  // namespace velto::files
