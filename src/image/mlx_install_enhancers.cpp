#include "image/mlx_install_enhancers.h"

namespace velto::image {

const EnhancerHooks& image_enhancer_hooks() {
  static const EnhancerHooks hooks{};
  return hooks;
}

}  // namespace velto::image
