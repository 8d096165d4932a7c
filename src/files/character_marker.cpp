#include "files/character_marker.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/json_duplicates.h"
#include "core/lossy_utf8.h"

namespace velto::files {
namespace fs = std::filesystem;
namespace {

bool read_u64(const nlohmann::json& value, uint64_t& out) {
  if (!value.is_number_unsigned()) {
    // A non-negative integer small enough may come back as a signed one.
    if (!value.is_number_integer() || value.get<int64_t>() < 0) return false;
  }
  out = value.get<uint64_t>();
  return true;
}

std::optional<Marker> marker_from(const nlohmann::json& value) {
  Marker marker;
  if (value.is_array()) {
    if (value.size() != 3 || !value[0].is_string()) return std::nullopt;
    marker.lora = value[0].get<std::string>();
    if (!read_u64(value[1], marker.bytes) || !read_u64(value[2], marker.modified)) return std::nullopt;
    return marker;
  }
  if (!value.is_object()) return std::nullopt;
  auto lora = value.find("lora");
  auto bytes = value.find("bytes");
  auto modified = value.find("modified");
  if (lora == value.end() || bytes == value.end() || modified == value.end()) return std::nullopt;
  if (!lora->is_string()) return std::nullopt;
  marker.lora = lora->get<std::string>();
  if (!read_u64(*bytes, marker.bytes) || !read_u64(*modified, marker.modified)) return std::nullopt;
  return marker;
}

}  // namespace

std::optional<SizeAndModified> file_size_and_modified(const fs::path& path) {
  struct stat facts {};
  if (::stat(path.c_str(), &facts) != 0) return std::nullopt;
  if (facts.st_mtim.tv_sec < 0) return std::nullopt;
  return SizeAndModified{static_cast<uint64_t>(facts.st_size), static_cast<uint64_t>(facts.st_mtim.tv_sec)};
}

std::optional<Marker> parse_marker(std::string_view text) {
  auto noted = core::parse_json_noting_duplicates(text);
  if (noted.too_deep || noted.value.is_discarded()) return std::nullopt;
  if (noted.duplicate && noted.duplicate->path.empty()) {
    const std::string& key = noted.duplicate->key;
    if (key == "lora" || key == "bytes" || key == "modified") return std::nullopt;
  }
  return marker_from(noted.value);
}

std::string marker_json(const Marker& marker) {
  nlohmann::ordered_json out;
  out["lora"] = marker.lora;
  out["bytes"] = marker.bytes;
  out["modified"] = marker.modified;
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void write_marker(const fs::path& set_folder, const Marker& marker) {
  std::error_code ec;
  if (!fs::is_directory(set_folder, ec)) return;
  fs::path target = set_folder / kMarkerFileName;
  // A temporary name of our own in the same folder, so the rename is atomic.
  (void)core::write_file_atomically(target, marker_json(marker), set_folder / "character.json.tmp");
}

void write_character_marker(const fs::path& set_folder, const fs::path& lora) {
  auto facts = file_size_and_modified(lora);
  if (!facts) return;
  Marker marker{process::lossy_utf8(lora.filename().string()), facts->size, facts->modified};
  write_marker(set_folder, marker);
}

}  // namespace velto::files
