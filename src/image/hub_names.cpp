#include "image/hub_names.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>


#include <nlohmann/json.hpp>

#include "core/json_duplicates.h"

namespace velto::image {

namespace {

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
  auto index = core::parse_json_bounded(text);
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

}  // namespace velto::image
