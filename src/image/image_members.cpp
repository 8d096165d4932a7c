#include "image/image_members.h"

#include "python/find_python.h"

namespace velto::image {

std::optional<std::string> ImageMembers::preferred_python() const {
  return python::preferred_python(python_path);
}

}  // namespace velto::image
