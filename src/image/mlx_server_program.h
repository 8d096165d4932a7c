// MLX_SERVER_PY: the image engine's server program (src/image/mlx_server/
// server.py), kept in the program at build time.
#pragma once

#include <string_view>

namespace velto::image {

extern const std::string_view MLX_SERVER_PY;

}  // namespace velto::image
