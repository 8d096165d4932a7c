#include "image/hub_names.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>


#include <nlohmann/json.hpp>

#include "core/json_duplicates.h"

namespace velto::image {

namespace {

bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

bool is_digits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Where "-NNNNN-of-NNNNN" starts at the end of `stem`, if it does (not at 0).
std::optional<size_t> shard_suffix_start(std::string_view stem) {
  constexpr size_t kLength = 1 + 5 + 4 + 5;  // "-00001-of-00002"
  if (stem.size() <= kLength) return std::nullopt;
  const size_t at = stem.size() - kLength;
  std::string_view tail = stem.substr(at);
  if (tail[0] != '-' || !is_digits(tail.substr(1, 5)) || tail.substr(6, 4) != "-of-" || !is_digits(tail.substr(10))) {
    return std::nullopt;
  }
  return at;
}

}  // namespace

bool is_safe_path_component(std::string_view text) {
  if (text.empty() || text == "." || text == "..") return false;
  return std::ranges::all_of(text, is_name_byte);
}

bool is_safe_repo_path(std::string_view text) {
  if (text.empty() || text.size() > 512 || text.front() == '/') return false;
  for (size_t at = 0;;) {
    const size_t end = text.find('/', at);
    if (!is_safe_path_component(text.substr(at, end == std::string_view::npos ? end : end - at))) return false;
    if (end == std::string_view::npos) return true;
    at = end + 1;
  }
}

bool is_repo_id(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view owner = text.substr(0, slash);
  const std::string_view name = text.substr(slash + 1);
  auto part_ok = [](std::string_view part) {
    return !part.empty() && part.size() <= 96 && std::ranges::all_of(part, is_name_byte);
  };
  return part_ok(owner) && part_ok(name);  // a second "/" fails the name's byte rule
}

std::optional<WeightFileName> parse_weight_file_name(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view extension = file_name.substr(dot + 1);
  if (extension != "bin" && extension != "safetensors") return std::nullopt;
  std::string_view stem = file_name.substr(0, dot);
  if (stem.find("-of-") != std::string_view::npos) {
    if (auto at = shard_suffix_start(stem)) stem = stem.substr(0, *at);
  }
  // The last "." that is neither the first nor the last character.
  if (stem.size() >= 3) {
    const size_t inner_dot = stem.substr(1, stem.size() - 2).rfind('.');
    if (inner_dot != std::string_view::npos) {
      const size_t split = inner_dot + 1;
      return WeightFileName{std::string(stem.substr(0, split)), std::string(stem.substr(split + 1))};
    }
  }
  return WeightFileName{std::string(stem), std::nullopt};
}

bool is_weight_file_name(std::string_view file_name) { return parse_weight_file_name(file_name).has_value(); }

core::Result<ModelIndex> parse_model_index(std::string_view text) {
  auto index = nlohmann::json::parse(text, nullptr, false);
  if (index.is_discarded()) return core::fail(core::ErrorKind::kInvalidArgument, "model_index.json contains invalid JSON");
  if (!index.is_object()) {
    return core::fail(core::ErrorKind::kInvalidArgument, "model_index.json must contain an object");
  }
  ModelIndex components;
  for (const auto& [key, value] : index.items()) {
    if (key.starts_with('_')) continue;
    if (!value.is_array() || value.size() < 2 || !value[1].is_string()) continue;
    if (!is_safe_path_component(key)) {
      return core::fail(core::ErrorKind::kInvalidArgument, "model_index.json contains an invalid component path");
    }
    const auto& class_name = value[1].get_ref<const std::string&>();
    if (class_name.find("Tokenizer") != std::string::npos) {
      components.tokenizers.push_back(key);
    } else if (class_name.find("Scheduler") != std::string::npos ||
               class_name.find("Processor") != std::string::npos ||
               class_name.find("FeatureExtractor") != std::string::npos) {
      components.config_only.push_back(key);
    } else {
      components.weights.push_back(key);
    }
  }
  std::ranges::sort(components.weights);
  std::ranges::sort(components.tokenizers);
  std::ranges::sort(components.config_only);
  return components;
}

namespace {

std::optional<uint64_t> size_of(const nlohmann::json& object) {
  auto size = object.find("size");
  if (size == object.end() || !size->is_number_unsigned()) return std::nullopt;
  return size->get<uint64_t>();
}

std::optional<std::string> sha256_of(const nlohmann::json& lfs) {
  auto oid = lfs.find("oid");
  if (oid == lfs.end()) oid = lfs.find("sha256");
  if (oid == lfs.end() || !oid->is_string()) return std::nullopt;
  const auto& text = oid->get_ref<const std::string&>();
  if (text.size() != 64 || !std::ranges::all_of(text, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace

core::Result<std::vector<HubFile>> parse_hf_listing(std::string_view body) {
  const nlohmann::json listing = core::parse_json_bounded(body);
  if (!listing.is_array()) {
    return core::fail(core::ErrorKind::kInvalidArgument, "the hub returned a file listing we cannot read");
  }
  std::vector<HubFile> files;
  for (const auto& element : listing) {
    if (!element.is_object()) continue;
    if (element.value("type", nlohmann::json()) != "file") continue;
    auto path = element.find("path");
    if (path == element.end() || !path->is_string() || !is_safe_repo_path(path->get_ref<const std::string&>())) continue;
    auto lfs = element.find("lfs");
    const bool has_lfs = lfs != element.end() && lfs->is_object();
    std::optional<uint64_t> size = has_lfs && lfs->contains("size") ? size_of(*lfs) : size_of(element);
    if (!size) continue;
    files.push_back(HubFile{path->get<std::string>(), has_lfs ? sha256_of(*lfs) : std::nullopt, *size});
  }
  std::ranges::sort(files, {}, &HubFile::path);
  if (files.empty()) return core::fail(core::ErrorKind::kNotFound, "the hub listed no files for this repository");
  return files;
}

}  // namespace velto::image
