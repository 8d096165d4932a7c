#include "remote/qr_png.h"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/base64_text.h"
#include "platform/png_encode.h"

namespace velto::remote {

core::Result<std::string> render_qr_png(std::string_view text) {
  std::string input(text);
  if (input.find('\0') != std::string::npos) return core::fail(core::ErrorKind::kInvalidArgument, "invalid input");
  errno = 0;
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString(input.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
  if (!code) {
    int error = errno;
    if (error == ERANGE) return core::fail(core::ErrorKind::kInvalidArgument, "data too long");
    return core::fail(core::ErrorKind::kOther, error != 0 ? std::strerror(error) : "QR encoding failed");
  }
  const int modules = code->width;
  const int quiet = 4;
  const int side_modules = modules + 2 * quiet;
  const int scale = std::max(1, (256 + side_modules - 1) / side_modules);
  const int side = side_modules * scale;
  std::string pixels(static_cast<size_t>(side) * side, static_cast<char>(255));
  for (int y = 0; y < modules; ++y) {
    for (int x = 0; x < modules; ++x) {
      if ((code->data[y * modules + x] & 1) == 0) continue;
      for (int dy = 0; dy < scale; ++dy) {
        size_t row = static_cast<size_t>((y + quiet) * scale + dy) * side;
        std::memset(&pixels[row + static_cast<size_t>((x + quiet) * scale)], 0, static_cast<size_t>(scale));
      }
    }
  }
  auto png = platform::encode_png_grey(side, side, pixels);
  if (!png) return std::unexpected(png.error());
  return files::encode_base64(*png);
}

}  // namespace velto::remote
