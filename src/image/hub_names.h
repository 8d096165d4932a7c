// Pure rules about Hugging Face repositories and snapshot contents: names,
// sizes as text, weight file names and "model_index.json". Standard library
// and nlohmann/json only.
//
//   format_size             python/byte_size.h.
//   HubFile, is_safe_path_component, is_safe_repo_path, is_repo_id and
//   parse_hf_listing        python/hub_files.h.
//   parse_weight_file_name  ".bin"/".safetensors" names: base and variant, shard
//                           suffix "-00001-of-00003" dropped.
//   parse_model_index       the component folders, in three sorted lists.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "python/byte_size.h"
#include "python/hub_files.h"

namespace velto::image {

using python::format_size;
using python::HubFile;
using python::is_repo_id;
using python::is_safe_path_component;
using python::is_safe_repo_path;
using python::parse_hf_listing;

struct WeightFileName {
  std::string base;
  std::optional<std::string> variant;
  bool operator==(const WeightFileName&) const = default;
};
std::optional<WeightFileName> parse_weight_file_name(std::string_view file_name);
bool is_weight_file_name(std::string_view file_name);

struct ModelIndex {
  std::vector<std::string> weights;
  std::vector<std::string> tokenizers;
  std::vector<std::string> config_only;
};
core::Result<ModelIndex> parse_model_index(std::string_view text);

inline constexpr std::string_view TOKENIZER_FILES[] = {"tokenizer.json", "tokenizer.model", "vocab.json",
                                                        "vocab.txt", "spiece.model"};

}  // namespace velto::image
