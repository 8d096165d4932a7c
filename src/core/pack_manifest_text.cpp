/*
 * Writes a model pack's record as compact JSON and reads it back. The reader reduces the object
 * form and the pair form to two pointers before converting them, and any failure gives nothing,
 * not part of a record.
 */
#include "core/pack_manifest_text.h"

#include <nlohmann/json.hpp>

#include "core/json_duplicates.h"

namespace velto::core {

namespace {

std::optional<std::vector<core::ManifestFile>> read_files(const nlohmann::json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<core::ManifestFile> files;
  // One bad entry discards the whole list, while an empty array is valid and gives an empty list.
  for (const auto& element : value) {
    auto file = core::read_manifest_file(element);
    if (!file) return std::nullopt;
    files.push_back(std::move(*file));
  }
  return files;
}

}  // namespace

std::string serialize_model_files_manifest(const Manifest& manifest) {
  // The ordered type keeps insertion order; plain nlohmann::json would sort the keys and put files
  // before revision.
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const auto& file : manifest.files) {
    nlohmann::ordered_json entry;
    entry["path"] = file.path;
    entry["size"] = file.size;
    files.push_back(std::move(entry));
  }
  nlohmann::ordered_json record;
  record["revision"] = manifest.revision;
  record["files"] = std::move(files);
  // One file gives {"revision":"r1","files":[{"path":"a.bin","size":5}]}. dump() throws on strings
  // that are not valid UTF-8.
  return record.dump();
}

std::optional<Manifest> parse_pack_manifest(std::string_view text) {
  core::NotedJson parsed = core::parse_json_noting_duplicates(text);
  // A JSON object keeps one value per key, so a doubled key shows only in the flag.
  if (parsed.value.is_discarded() || parsed.duplicate || parsed.too_deep) return std::nullopt;
  const nlohmann::json& value = parsed.value;
  const nlohmann::json* revision = nullptr;
  const nlohmann::json* files = nullptr;
  if (value.is_array()) {
    if (value.size() != 2) return std::nullopt;
    revision = &value[0];
    files = &value[1];
  } else if (value.is_object()) {
    auto r = value.find("revision");
    auto f = value.find("files");
    if (r == value.end() || f == value.end()) return std::nullopt;
    revision = &*r;
    files = &*f;
  } else {
    return std::nullopt;
  }
  if (!revision->is_string()) return std::nullopt;
  auto list = read_files(*files);
  if (!list) return std::nullopt;
  return Manifest{revision->get<std::string>(), std::move(*list)};
}

}  // namespace velto::core
