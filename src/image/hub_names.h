// Pure rules about Hugging Face repositories and snapshot contents: names,
// sizes as text, weight file names and "model_index.json". Standard library
// and nlohmann/json only.
//
//   format_size             python/byte_size.h.
//   is_safe_path_component  letters, digits, ".", "_", "-"; not "", "." or "..".
//   is_safe_repo_path       1–512 bytes, no leading "/", every part safe.
//   is_repo_id              exactly "owner/name", each 1–96 bytes of the same set.
//   parse_weight_file_name  ".bin"/".safetensors" names: base and variant, shard
//                           suffix "-00001-of-00003" dropped.
//   parse_model_index       the component folders, in three sorted lists.
//   parse_hf_listing        the "file" elements of a hub listing with a safe
//                           path and a usable size (the LFS size first);
//                           sha256 from the LFS "oid" (else "sha256") when it
//                           is 64 hex digits, lowercased; sorted by path.
//                           Malformed elements are skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "python/byte_size.h"

namespace velto::image {

// One file of a hub listing.
struct HubFile {
  std::string path;
  std::optional<std::string> sha256;
  uint64_t size = 0;
  bool operator==(const HubFile&) const = default;
};

using python::format_size;
bool is_safe_path_component(std::string_view text);
bool is_safe_repo_path(std::string_view text);
bool is_repo_id(std::string_view text);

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
core::Result<std::vector<HubFile>> parse_hf_listing(std::string_view body);

inline constexpr std::string_view TOKENIZER_FILES[] = {"tokenizer.json", "tokenizer.model", "vocab.json",
                                                        "vocab.txt", "spiece.model"};

}  // namespace velto::image
