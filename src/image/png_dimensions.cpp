#include "image/png_dimensions.h"

#include <fstream>

namespace velto::image {

std::optional<std::pair<uint32_t, uint32_t>> png_dimensions_of(std::string_view head) {
  constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  if (head.size() < 24 || head.substr(0, 8) != kSignature || head.substr(12, 4) != "IHDR") return std::nullopt;
  auto big_endian = [&](size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(head[at + i]);
    return value;
  };
  return std::pair{big_endian(16), big_endian(20)};
}

std::optional<std::pair<uint32_t, uint32_t>> png_dimensions(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  char head[24];
  if (!in.read(head, sizeof head)) return std::nullopt;
  return png_dimensions_of(std::string_view(head, sizeof head));
}

}  // namespace velto::image
