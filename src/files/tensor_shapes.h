// tensor_shape_from_header: the tensors of a parsed safetensors header, in
// the JSON reader's member order, each with its shape: the non-negative
// integers of the member's "shape" array (other elements skipped), or
// nothing when the member is not an object with an array "shape".
// Pure; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace velto::files {

using TensorShape = std::optional<std::vector<uint64_t>>;
std::vector<std::pair<std::string, TensorShape>> tensor_shape_from_header(const nlohmann::json& header);

}  // namespace velto::files
