/*
 * Captures a virtual X screen of known size and colour and checks the PNG in the reply, then
 * checks the error sentence for a missing DISPLAY. The first test has to keep its order: start
 * Xvfb, learn the display number, paint the background, capture. The reply's image goes through
 * base64 and PNG decoding before pixels are compared.
 */
#include <png.h>

#include <gtest/gtest.h>

#include <regex>

#include "app/system_info.h"
#include "core/base64_text.h"
#include "process/child_run.h"
#include "support/child_process.h"
#include "support/temp_env.h"

namespace velto::core {
using namespace velto::app;
namespace {

using namespace std::chrono_literals;

struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

std::optional<Decoded> decode_png(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  // The format has to be set between the two read calls: the size of the buffer and the layout of
  // the pixels follow from it, here three bytes a pixel.
  image.format = PNG_FORMAT_RGB;
  Decoded out{static_cast<int>(image.width), static_cast<int>(image.height), {}};
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) return std::nullopt;
  return out;
}

TEST(Screenshot, CapturesTheVirtualScreenAsPng) {
  test::TempEnv env;
  // Xvfb names its display on standard output once it accepts clients; without
  // -noreset it would drop the painted background when xsetroot disconnects.
  test::ChildProcess xvfb({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "320x200x24", "-nolisten", "tcp", "-noreset"});
  // Its warnings share the stream, so look for the line that is only digits.
  std::optional<std::string> number;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!number && std::chrono::steady_clock::now() < deadline) {
    // This text is not expected in the output, so the call serves as a wait of up to 100 ms.
    xvfb.wait_for_line("\x01never\x01", 100ms);  // reads what has arrived
    std::smatch match;
    const std::string output = xvfb.output();
    // The newline after the digits is required, so a number that has arrived only in part is not
    // taken.
    static const std::regex kNumber("(^|\n)(\\d+)\n");
    if (std::regex_search(output, match, kNumber)) number = match[2];
  }
  ASSERT_TRUE(number) << xvfb.output();
  const std::string display = ":" + *number;
  env.set("DISPLAY", display);
  process::ChildCommand paint("xsetroot");
  paint.args = {"-solid", "#2060a0"};
  ASSERT_TRUE(process::wait_child_with_timeout(paint, 20s).has_value());

  auto reply = capture_screenshot_reply({20s});
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ((*reply)["format"], "png");
  EXPECT_EQ((*reply)["encoding"], "base64");
  auto png = files::decode_base64((*reply)["image"].get<std::string>());
  ASSERT_TRUE(png);
  auto decoded = decode_png(*png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 320);
  EXPECT_EQ(decoded->height, 200);
  // The first, the centre and the last pixel. Index 320 * 100 + 160 is row 100, column 160, and
  // three times the index is its red byte.
  for (size_t pixel : {size_t{0}, size_t{320 * 100 + 160}, size_t{320 * 200 - 1}}) {
    EXPECT_EQ(decoded->rgb[pixel * 3], 0x20) << pixel;
    EXPECT_EQ(decoded->rgb[pixel * 3 + 1], 0x60) << pixel;
    EXPECT_EQ(decoded->rgb[pixel * 3 + 2], 0xa0) << pixel;
  }
}

TEST(Screenshot, WithoutADisplayFailsWithASentence) {
  test::TempEnv env;
  env.set("DISPLAY", std::nullopt);
  auto reply = capture_screenshot_reply({20s});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "Screenshot failed: no X display is available to capture (DISPLAY is not set).");
}

}  // namespace
}  // namespace velto::core
