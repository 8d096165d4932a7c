#include "image/image_members.h"

namespace velto::image {

std::optional<std::string> ImageMembers::preferred_python() const {
  if (!python_path) return std::nullopt;
  auto path = python_path->lock();
  if (path.get().empty()) return std::nullopt;
  return path.get();
}

}  // namespace velto::image
