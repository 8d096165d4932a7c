#include "platform/png_encode.h"

#include <png.h>

#include <vector>

namespace velto::platform {
namespace {

void append_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

void no_flush(png_structp) {}

// Only plain locals here: libpng reports errors by longjmp.
bool write_png(std::string* out, int width, int height, png_bytep* rows, int color_type) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, append_bytes, no_flush);
  png_set_IHDR(png, info, width, height, 8, color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

core::Result<std::string> encode_png_rgb(const RgbImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<size_t>(image.width) * image.height * 3) {
    return core::fail(core::ErrorKind::kInvalidArgument, "the captured image is empty.");
  }
  std::vector<png_bytep> rows(static_cast<size_t>(image.height));
  auto* base = reinterpret_cast<png_bytep>(const_cast<char*>(image.pixels.data()));
  for (int y = 0; y < image.height; ++y) rows[y] = base + static_cast<size_t>(y) * image.width * 3;
  std::string out;
  if (!write_png(&out, image.width, image.height, rows.data(), PNG_COLOR_TYPE_RGB)) {
    return core::fail(core::ErrorKind::kIo, "the picture could not be encoded as PNG.");
  }
  return out;
}

core::Result<std::string> encode_png_rgba(const uint8_t* pixels, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || pixels == nullptr) {
    return core::fail(core::ErrorKind::kInvalidArgument, "the captured image is empty.");
  }
  std::vector<png_bytep> rows(height);
  auto* base = const_cast<png_bytep>(pixels);
  for (uint32_t y = 0; y < height; ++y) rows[y] = base + static_cast<size_t>(y) * width * 4;
  std::string out;
  if (!write_png(&out, static_cast<int>(width), static_cast<int>(height), rows.data(), PNG_COLOR_TYPE_RGB_ALPHA)) {
    return core::fail(core::ErrorKind::kIo, "the picture could not be encoded as PNG.");
  }
  return out;
}

core::Result<std::string> encode_png_grey(int width, int height, const std::string& pixels) {
  if (width <= 0 || height <= 0 || pixels.size() != static_cast<size_t>(width) * height) {
    return core::fail(core::ErrorKind::kInvalidArgument, "the picture is empty.");
  }
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  auto* base = reinterpret_cast<png_bytep>(const_cast<char*>(pixels.data()));
  for (int y = 0; y < height; ++y) rows[y] = base + static_cast<size_t>(y) * width;
  std::string out;
  if (!write_png(&out, width, height, rows.data(), PNG_COLOR_TYPE_GRAY)) {
    return core::fail(core::ErrorKind::kIo, "the picture could not be encoded as PNG.");
  }
  return out;
}

}  // namespace velto::platform
