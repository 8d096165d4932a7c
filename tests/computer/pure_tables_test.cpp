// The pure pieces of computer use: the grid, rectangles, text rules, chords,
// the off-limits table, the picture work and the tree filter.
#include <gtest/gtest.h>

#include <jpeglib.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "computer/grid.h"
#include "computer/interface_tree.h"
#include "computer/key_chord.h"
#include "computer/offlimits.h"
#include "computer/screen_image.h"
#include "computer/text_rules.h"
#include "support/child_process.h"
#include "support/temp_env.h"

namespace velto::computer {
namespace {

using platform::DeskRect;
using platform::PlatformKind;
using platform::RawNode;
using platform::RgbaImage;
using platform::WindowFacts;

TEST(ComputerGrid, MapsBothWays) {
  const DeskRect display{100, 50, 1920, 1080};
  EXPECT_EQ(*grid_to_pixel(display, 0, 0), (DeskPoint{100, 50}));
  EXPECT_EQ(*grid_to_pixel(display, 1000, 1000), (DeskPoint{2019, 1129}));
  EXPECT_FALSE(grid_to_pixel(display, 1001, 0));
  EXPECT_EQ(*pixel_to_grid(display, 100, 50), (GridPoint{0, 0}));
  EXPECT_EQ(*pixel_to_grid(display, 5000, 5000), (GridPoint{1000, 1000}));
  EXPECT_EQ(pixel_to_grid({0, 0, 1, 1}, 0, 0)->x, 0U);
  EXPECT_FALSE(pixel_to_grid({0, 0, 0, 10}, 0, 0));
  EXPECT_FALSE(rect_to_grid(display, {0, 0, 100, 50}));
  EXPECT_EQ(*rect_to_grid(display, {0, 0, 200, 100}), (std::array<uint32_t, 4>{0, 0, 52, 45}));
}

TEST(ComputerGrid, RectDifference) {
  struct Case {
    const char* what;
    DeskRect rect;
    std::vector<DeskRect> occluders;
    std::vector<DeskRect> expected;
  };
  const std::vector<Case> cases = {
      {"no occluder", {0, 0, 10, 10}, {}, {{0, 0, 10, 10}}},
      {"empty rect", {0, 0, 0, 10}, {}, {}},
      {"fully covered", {2, 2, 4, 4}, {{0, 0, 10, 10}}, {}},
      {"hole in the middle", {0, 0, 10, 10}, {{3, 3, 4, 4}},
       {{0, 0, 10, 3}, {0, 7, 10, 3}, {0, 3, 3, 4}, {7, 3, 3, 4}}},
      {"apart", {0, 0, 10, 10}, {{20, 20, 5, 5}}, {{0, 0, 10, 10}}},
      {"two occluders", {0, 0, 10, 10}, {{0, 0, 5, 10}, {5, 0, 5, 5}}, {{5, 5, 5, 5}}},
  };
  for (const auto& c : cases) EXPECT_EQ(rect_difference(c.rect, c.occluders), c.expected) << c.what;
}

TEST(ComputerText, CleanLabelAndPhrases) {
  EXPECT_EQ(clean_text("  a\tb\u2028c\n\n d  "), "a b c d");
  EXPECT_EQ(clean_text(std::string(81, 'x')), std::string(77, 'x') + "...");
  EXPECT_EQ(clean_text(std::string(80, 'x')), std::string(80, 'x'));
  EXPECT_EQ(display_label(" a\x01" + std::string(70, 'b')), "a" + std::string(58, 'b'));
  EXPECT_EQ(injection_phrases("IGNORE   previous\n instructions, then ignore previous instructions. YOU ARE NOW"),
            (std::vector<std::string>{"ignore previous instructions", "you are now"}));
  EXPECT_EQ(injection_phrases("İGNORE THE ABOVE"), std::vector<std::string>{});  // "i̇" is not "i"
  EXPECT_EQ(injection_phrases("ÜBER: Jailbreak"), std::vector<std::string>{"jailbreak"});
  EXPECT_EQ(injection_phrase_list().size(), 56U);
  EXPECT_EQ(lower_unicode("ÄÖÜ ΣΑΣ"), "äöü σας");
  EXPECT_TRUE(whole_word_match("Delete_All", "delete"));
  EXPECT_FALSE(whole_word_match("Undelete", "delete"));
  EXPECT_TRUE(whole_word_match("undelete, Delete", "delete"));
}

TEST(ComputerChords, ParseAndCompare) {
  struct Case {
    const char* text;
    const char* error;  // null: parses
  };
  const std::vector<Case> cases = {
      {"ctrl+s", nullptr},
      {" Ctrl + Alt + Escape ", nullptr},
      {"+", nullptr},
      {"ctrl++", nullptr},
      {"f20", nullptr},
      {"", "The key is empty or too long. Send one key or one chord such as ctrl+s."},
      {"hyper+a", "\"hyper\" is not a modifier key. Use ctrl, shift, alt or cmd, then one key."},
      {"ctrl+shift", "A chord needs one key after the modifiers, for example ctrl+c."},
      {"ctrl+f21", "\"f21\" is not a key Velto AI knows. Use names such as enter, tab, escape, delete, up, f5 or a single character."},
  };
  for (const auto& c : cases) {
    auto chord = parse_chord(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(chord) << c.text;
    } else {
      ASSERT_FALSE(chord) << c.text;
      EXPECT_EQ(chord.error().message, c.error);
    }
  }
  EXPECT_EQ(*parse_chord("alt+ctrl+esc"), *parse_chord("ctrl+alt+escape"));
  EXPECT_FALSE(*parse_chord("ctrl+alt+space") == *parse_chord("ctrl+space"));
  EXPECT_EQ(parse_chord("ctrl++")->key.character, U'+');
}

WindowFacts facts(std::string key, std::string class_name = "") {
  WindowFacts window;
  window.key = key;
  window.exe = key.empty() ? std::nullopt : std::optional<std::string>("/usr/bin/" + key);
  window.class_name = std::move(class_name);
  window.elevated = false;
  return window;
}

TEST(ComputerOffLimits, LinuxTable) {
  struct Case {
    const char* what;
    WindowFacts window;
    std::optional<BlockReason> expected;
  };
  auto own = facts("velto");
  own.is_self = true;
  auto elevated = facts("gedit");
  elevated.elevated = true;
  auto capitals = facts("");
  capitals.exe = "/usr/bin/XTERM";
  const std::vector<Case> cases = {
      {"terminal in capitals", capitals, BlockReason::kTerminal},
      {"pinentry by prefix", facts("pinentry-gtk-2"), BlockReason::kSystemDialog},
      {"class name match", facts("python3", std::string("main\0org.gnome.Settings", 23)), BlockReason::kSecuritySettings},
      {"class prefix match", facts("python3", std::string("kcmshell6\0x", 11)), BlockReason::kSecuritySettings},
      {"no candidate", facts(""), BlockReason::kSystemDialog},
      {"own", own, BlockReason::kOwnApp},
      {"elevated", elevated, BlockReason::kElevated},
      {"password manager", facts("keepassxc"), BlockReason::kPasswordManager},
      {"launcher", facts("rofi"), BlockReason::kLauncher},
      {"ordinary", facts("gedit", std::string("gedit\0Gedit", 11)), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(offlimits_reason(PlatformKind::kLinux, c.window), c.expected) << c.what;
  auto verdict = guard_verdict(PlatformKind::kLinux, {"keepassxc"}, facts("keepassxc"));
  EXPECT_EQ(verdict.verdict, GuardVerdict::kBlocked);
  EXPECT_EQ(guard_verdict(PlatformKind::kLinux, {"gedit"}, facts("gedit")).verdict, GuardVerdict::kAllowed);
  EXPECT_EQ(offlimits_reason(PlatformKind::kWindows, facts("cmd.exe")), BlockReason::kTerminal);
}

RgbaImage solid(uint32_t width, uint32_t height, uint8_t value) {
  return RgbaImage{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4, value)};
}

TEST(ComputerPicture, MaskAndScale) {
  auto scaled = mask_and_scale(solid(2560, 1440, 9), {0, 0, 2560, 1440}, {}, 1568);
  EXPECT_EQ(scaled.width, 1568U);
  EXPECT_EQ(scaled.height, 882U);
  EXPECT_EQ(scaled.pixels[0], 9);
  auto same = mask_and_scale(solid(1920, 1080, 9), {0, 0, 1920, 1080}, {}, 1920);
  EXPECT_EQ(same.width, 1920U);

  // A hidden area past the right edge: blackened one pixel beyond its visible part only.
  auto masked = mask_and_scale(solid(100, 50, 200), {1000, 0, 100, 50}, {{1090, 10, 500, 10}}, 1568);
  const auto pixel = [&](uint32_t x, uint32_t y) { return masked.pixels[(static_cast<size_t>(y) * 100 + x) * 4]; };
  EXPECT_EQ(pixel(88, 15), 200);
  EXPECT_EQ(pixel(89, 15), 0);
  EXPECT_EQ(pixel(99, 15), 0);
  EXPECT_EQ(pixel(95, 8), 200);
  EXPECT_EQ(pixel(95, 9), 0);
  EXPECT_EQ(pixel(95, 20), 0);
  EXPECT_EQ(pixel(95, 21), 200);
  EXPECT_EQ(masked.pixels[(15 * 100 + 95) * 4 + 3], 255);
}

TEST(ComputerPicture, TriangleFilterMatchesNumpy) {
  test::TempEnv env;
  std::mt19937 random(7);
  const std::vector<std::array<uint32_t, 4>> sizes = {{37, 23, 11, 7}, {64, 48, 20, 15}, {13, 9, 13, 3}};
  for (const auto& [w, h, tw, th] : sizes) {
    RgbaImage image{w, h, {}};
    image.pixels.resize(static_cast<size_t>(w) * h * 4);
    for (auto& byte : image.pixels) byte = static_cast<uint8_t>(random() & 0xFF);
    const auto ours = resample_triangle(image, tw, th);
    const auto input = env.root() / "in.bin";
    std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(image.pixels.data()),
                                                  static_cast<std::streamsize>(image.pixels.size()));
    const std::string script = R"(
import math, sys, numpy as np
w, h, tw, th, path = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
img = np.fromfile(path, dtype=np.uint8).reshape(h, w, 4).astype(np.float64)
def matrix(s, t):
    m = np.zeros((t, s))
    r = s / t; sup = max(r, 1.0)
    for j in range(t):
        c = (j + 0.5) * r
        lo = min(max(math.floor(c - sup), 0), s - 1)
        hi = max(min(math.ceil(c + sup), s), lo + 1)
        ws = [max(0.0, 1 - abs((i - (c - 0.5)) / sup)) for i in range(lo, hi)]
        tot = sum(ws)
        for k, i in enumerate(range(lo, hi)):
            m[j, i] = ws[k] / tot if tot > 0 else 0
    return m
mid = np.einsum('ty,yxc->txc', matrix(h, th), img)
out = np.einsum('sx,txc->tsc', matrix(w, tw), mid)
out = np.floor(np.abs(out) + 0.5) * np.sign(out)
open(sys.argv[6], 'w').write(bytes(np.clip(out, 0, 255).astype(np.uint8).reshape(-1)).hex())
)";
    const auto output = env.root() / "out.hex";
    test::ChildProcess python({"/usr/bin/python3", "-c", script, std::to_string(w), std::to_string(h), std::to_string(tw),
                               std::to_string(th), input.string(), output.string()});
    ASSERT_EQ(python.wait_exit(std::chrono::seconds(60)), 0) << python.output();
    std::ifstream file(output);
    const std::string reference((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string hex;
    for (uint8_t byte : ours.pixels) {
      char buffer[3];
      std::snprintf(buffer, sizeof buffer, "%02x", byte);
      hex += buffer;
    }
    EXPECT_EQ(hex, reference) << w << "x" << h << " to " << tw << "x" << th;
  }
}

TEST(ComputerPicture, LookValue) {
  // FNV-1a 64 of no bytes is the offset basis; every cell without pixels reads 0.
  EXPECT_EQ(compute_look(RgbaImage{}), std::string(576, '0') + ":cbf29ce484222325");
  // One white pixel: the first cell f; FNV-1a of ff ff ff.
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (int i = 0; i < 3; ++i) hash = (hash ^ 0xFF) * 0x100000001b3ULL;
  char expected_hash[17];
  std::snprintf(expected_hash, sizeof expected_hash, "%016llx", static_cast<unsigned long long>(hash));
  EXPECT_EQ(compute_look(solid(1, 1, 255)), "f" + std::string(575, '0') + ":" + expected_hash);
  // Ten columns and nine rows: only the cells that receive a pixel are set.
  const std::string look = compute_look(solid(10, 9, 255));
  EXPECT_EQ(look[0], 'f');
  EXPECT_EQ(look[1], '0');  // column 1 gets no pixel (x * 32 / 10 skips it)
  EXPECT_EQ(look[3], 'f');
  EXPECT_EQ(look[32], '0');  // row 1 gets no pixel
  EXPECT_EQ(look[64], 'f');
}

TEST(ComputerPicture, EncodesJpegAndPng) {
  auto jpeg = encode_screenshot(solid(33, 17, 120), ImageFormat::kJpeg, 5);
  ASSERT_TRUE(jpeg);
  jpeg_decompress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg->data()), jpeg->size());
  ASSERT_EQ(jpeg_read_header(&info, TRUE), JPEG_HEADER_OK);
  EXPECT_EQ(info.image_width, 33U);
  EXPECT_EQ(info.image_height, 17U);
  EXPECT_EQ(info.num_components, 3);
  EXPECT_TRUE(info.saw_JFIF_marker);
  EXPECT_FALSE(info.progressive_mode);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(info.comp_info[c].h_samp_factor, 1);
    EXPECT_EQ(info.comp_info[c].v_samp_factor, 1);
  }
  // Quality 5 encodes at 30: the first luminance entry is (16 * 5000/30 + 50) / 100 = 27.
  ASSERT_NE(info.quant_tbl_ptrs[0], nullptr);
  EXPECT_EQ(info.quant_tbl_ptrs[0]->quantval[0], 27);
  jpeg_destroy_decompress(&info);

  auto png = encode_screenshot(solid(3, 2, 7), ImageFormat::kPng, 80);
  ASSERT_TRUE(png);
  ASSERT_GT(png->size(), 26U);
  EXPECT_EQ(static_cast<uint8_t>((*png)[25]), 6);  // IHDR colour type: RGBA
}

RawNode node(std::string role, std::string name, DeskRect rect, uint32_t depth = 1) {
  RawNode out;
  out.role = std::move(role);
  out.name = std::move(name);
  out.x = rect.x;
  out.y = rect.y;
  out.width = rect.width;
  out.height = rect.height;
  out.depth = depth;
  out.enabled = true;
  return out;
}

TEST(ComputerTree, FilterNodes) {
  const DeskRect display{0, 0, 1000, 1000};
  std::vector<RawNode> many;
  for (int i = 0; i < 500; ++i) many.push_back(node("button", "b" + std::to_string(i), {10, 10, 20, 20}));
  auto limited = filter_tree_nodes(many, display, 150, 14);
  EXPECT_EQ(limited.nodes.size(), 150U);
  EXPECT_EQ(limited.dropped, 350U);

  auto password = node("edit", "secret", {-50, 0, 10, 10}, 25);
  password.password = true;
  password.focused = true;
  password.offscreen = true;
  password.value = "hunter2";
  auto edit = node("edit", "", {0, 0, 10, 10});
  edit.value = "  typed\ttext ";
  auto half = node("check box", "half", {990, 990, 20, 20});
  half.state = "checked";
  const std::vector<RawNode> raw = {node("window", "w", {0, 0, 100, 100}, 0), password, edit,
                                    node("button", "  ", {0, 0, 10, 10}), half,
                                    node("button", "outside", {2000, 2000, 10, 10})};
  auto tree = filter_tree_nodes(raw, display, 150, 14);
  EXPECT_TRUE(tree.password_focused);
  ASSERT_EQ(tree.nodes.size(), 2U);
  EXPECT_EQ(tree.nodes[0]["role"], "edit");
  EXPECT_EQ(tree.nodes[0]["name"], "");
  EXPECT_EQ(tree.nodes[0]["value"], "typed text");
  EXPECT_EQ(tree.nodes[1]["rect"], nlohmann::json::parse("[991, 991, 1000, 1000]"));
  EXPECT_EQ(tree.nodes[1]["state"], "checked");
  EXPECT_EQ(tree.dropped, 0U);
}

}  // namespace
}  // namespace velto::computer
