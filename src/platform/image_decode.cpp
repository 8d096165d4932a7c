#include "platform/image_decode.h"

#include <csetjmp>
#include <cstdio>
#include <memory>

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

namespace velto::platform {
namespace {

std::unexpected<core::Error> undecodable(std::string text) {
  return core::fail(core::ErrorKind::kUnreadable, std::move(text));
}

bool too_large(uint64_t width, uint64_t height) {
  return width == 0 || height == 0 || width * height > kMaxDecodedPixels;
}

core::Result<RgbaImage> decode_png(std::string_view bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    return undecodable("the PNG picture could not be read.");
  }
  if (too_large(image.width, image.height)) {
    png_image_free(&image);
    return undecodable("the PNG picture is too large.");
  }
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return undecodable("the PNG picture could not be decoded.");
  }
  return out;
}

struct ErrorJump {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void on_error(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1); }
void no_message(j_common_ptr) {}

// libjpeg only warns when a picture's data ends early (at the end of the
// file, or at a marker such as the end marker), and fills the rest with grey:
// a few hundred bytes that announce a 70-megapixel picture would cost its
// whole buffer and decode. Data that ends before the last row of blocks is a
// damaged file and ends the decode; data that ends only in that row (a file
// missing its end marker, which the decoder's read-ahead reaches early) still
// holds the picture. Other warnings (stray bytes between parts) are harmless.
void on_message(j_common_ptr info, int level) {
  const int code = info->err->msg_code;
  if (level >= 0 || (code != JWRN_JPEG_EOF && code != JWRN_HIT_MARKER)) return;
  const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_iMCU_row + 1 < decompress->total_iMCU_rows) on_error(info);
}

// Only plain locals here and in the caller's frame below: libjpeg reports
// errors by longjmp. The pixel buffer is reserved after the header is read.
bool read_jpeg(const unsigned char* data, unsigned long size, RgbaImage* out) {
  jpeg_decompress_struct info{};
  ErrorJump error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = on_error;
  error.manager.output_message = no_message;
  error.manager.emit_message = on_message;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, size);
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || too_large(info.image_width, info.image_height)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  out->width = info.output_width;
  out->height = info.output_height;
  // Rows are added as they are decoded, so a file that ends early costs only
  // the rows it held; the reserve keeps the buffer in place meanwhile.
  const size_t stride = static_cast<size_t>(out->width) * 4;
  out->pixels.reserve(stride * out->height);
  while (info.output_scanline < info.output_height) {
    out->pixels.resize(out->pixels.size() + stride);
    JSAMPROW row = out->pixels.data() + out->pixels.size() - stride;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

core::Result<RgbaImage> decode_jpeg(std::string_view bytes) {
  RgbaImage out;
  if (!read_jpeg(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &out)) {
    return undecodable("the JPEG picture could not be decoded.");
  }
  return out;
}

core::Result<RgbaImage> decode_webp(std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  int width = 0;
  int height = 0;
  if (!WebPGetInfo(data, bytes.size(), &width, &height) || width <= 0 || height <= 0 ||
      too_large(static_cast<uint64_t>(width), static_cast<uint64_t>(height))) {
    return undecodable("the WebP picture could not be read.");
  }
  // libwebp allocates the pixels itself and touches only what it decodes, so
  // a header that announces a huge picture over a few bytes of data fails
  // before it costs the picture's memory; a sound picture is then copied.
  int decoded_width = 0;
  int decoded_height = 0;
  std::unique_ptr<uint8_t, void (*)(void*)> decoded(
      WebPDecodeRGBA(data, bytes.size(), &decoded_width, &decoded_height), WebPFree);
  if (!decoded || decoded_width != width || decoded_height != height) {
    return undecodable("the WebP picture could not be decoded.");
  }
  RgbaImage out;
  out.width = static_cast<uint32_t>(width);
  out.height = static_cast<uint32_t>(height);
  out.pixels.assign(decoded.get(), decoded.get() + static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  return out;
}

}  // namespace

std::string picture_format_of(std::string_view bytes) {
  if (bytes.size() >= 8 && bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "png";
  if (bytes.size() >= 3 && bytes.substr(0, 3) == std::string_view("\xff\xd8\xff", 3)) return "jpeg";
  if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") return "webp";
  return {};
}

core::Result<RgbaImage> decode_picture(std::string_view bytes, std::string_view format_hint) {
  std::string format = picture_format_of(bytes);
  if (format.empty()) format = format_hint == "jpg" ? "jpeg" : std::string(format_hint);
  if (format == "png") return decode_png(bytes);
  if (format == "jpeg") return decode_jpeg(bytes);
  if (format == "webp") return decode_webp(bytes);
  return undecodable("the file is not a PNG, JPEG or WebP picture.");
}

}  // namespace velto::platform
