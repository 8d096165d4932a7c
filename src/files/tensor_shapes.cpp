#include "files/tensor_shapes.h"

namespace velto::files {

std::vector<std::pair<std::string, TensorShape>> tensor_shape_from_header(const nlohmann::json& header) {
  std::vector<std::pair<std::string, TensorShape>> out;
  if (!header.is_object()) return out;
  for (const auto& [name, value] : header.items()) {
    TensorShape shape;
    if (value.is_object()) {
      auto it = value.find("shape");
      if (it != value.end() && it->is_array()) {
        shape.emplace();
        for (const auto& dim : *it) {
          if (dim.is_number_unsigned()) {
            shape->push_back(dim.get<uint64_t>());
          } else if (dim.is_number_integer() && dim.get<int64_t>() >= 0) {
            shape->push_back(static_cast<uint64_t>(dim.get<int64_t>()));
          }
        }
      }
    }
    out.emplace_back(name, std::move(shape));
  }
  return out;
}

}  // namespace velto::files
