// Naming rules of GGUF model files: split parts are recognised by
// parse_split_gguf_name (split_gguf_name.h); this file holds the projector
// ("image part") rules and the lookup of a model's projector in its folder.
//
// Every function is a pure text rule except find_mmproj_file, which lists the
// model's folder once (blocking; the caller may keep the listings). None reports an error: unreadable
// folders and names that are not UTF-8 simply find nothing. Thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/split_gguf_name.h"

namespace velto::engine {

// `text` without a final ".gguf" (ASCII case ignored), else unchanged.
std::string strip_gguf_suffix(std::string_view text);

// True for projector file names: after lower-casing and dropping ".gguf", the
// name starts with "mmproj" or has a "-"/"."-separated piece "mmproj".
bool is_mmproj_name(std::string_view file_name);

// Removes one trailing quantisation suffix ("-q4_k_m", ".f16", "-bf16", ...)
// with its separator; callers pass lower-cased text.
std::string strip_quant_suffix(std::string_view text);

// The key projectors are matched under: strip_quant_suffix, then a trailing
// ".i1"/"-i1" removed.
std::string mmproj_match_key(std::string_view lowered_name);

// <folder>/<model name without .gguf>.mmproj.gguf
std::filesystem::path mmproj_sibling_path(const std::filesystem::path& model);

// The projector that belongs to `model`, found by the first rule that decides:
// the exact sibling, "<name>.mmproj.gguf" in any letter case, a projector
// whose base name equals the model's key, or the folder's only projector when
// every model there shares one key.
std::optional<std::string> find_mmproj_file(const std::filesystem::path& model);

// The same with the GGUF file names of each folder listed once into `listed`
// (folder → names), for a caller that looks up many models in a row; a folder
// that cannot be listed counts as holding none.
using GgufFolderNames = std::unordered_map<std::string, std::vector<std::string>>;
std::optional<std::string> find_mmproj_file(const std::filesystem::path& model, GgufFolderNames& listed);

}  // namespace velto::engine
