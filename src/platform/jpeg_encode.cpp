#include "platform/jpeg_encode.h"

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace velto::platform {
namespace {

struct ErrorJump {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void on_error(j_common_ptr info) {
  auto* error = reinterpret_cast<ErrorJump*>(info->err);
  std::longjmp(error->jump, 1);
}

void no_message(j_common_ptr) {}

// Only plain locals here: libjpeg reports errors by longjmp.
bool write_jpeg(const uint8_t* pixels, uint32_t width, uint32_t height, int quality, uint8_t* row,
                unsigned char** out, unsigned long* out_size) {
  jpeg_compress_struct info{};
  ErrorJump error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = on_error;
  error.manager.output_message = no_message;
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, out, out_size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  for (int c = 0; c < info.num_components; ++c) {
    info.comp_info[c].h_samp_factor = 1;
    info.comp_info[c].v_samp_factor = 1;
  }
  info.write_JFIF_header = TRUE;
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    const uint8_t* source = pixels + static_cast<size_t>(info.next_scanline) * width * 4;
    for (uint32_t x = 0; x < width; ++x) {
      row[x * 3] = source[x * 4];
      row[x * 3 + 1] = source[x * 4 + 1];
      row[x * 3 + 2] = source[x * 4 + 2];
    }
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

core::Result<std::string> encode_jpeg_rgba(const uint8_t* pixels, uint32_t width, uint32_t height,
                                           int quality) {
  if (width == 0 || height == 0 || pixels == nullptr) {
    return core::fail(core::ErrorKind::kInvalidArgument, "the picture is empty.");
  }
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool written = write_jpeg(pixels, width, height, quality, row.data(), &buffer, &size);
  std::string out;
  if (written && buffer != nullptr) out.assign(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  if (!written) return core::fail(core::ErrorKind::kIo, "the picture could not be encoded as JPEG.");
  return out;
}

}  // namespace velto::platform
