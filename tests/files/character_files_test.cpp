// Character LoRA names, the set folder's marker, the photos a set shows, and
// the tensor-name verdict of an imported LoRA.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <fstream>

#include <jpeglib.h>
#include <sys/stat.h>
#include <utime.h>
#include <webp/encode.h>

#include "core/base64_text.h"
#include "files/character_marker.h"
#include "files/character_names.h"
#include "files/character_photos.h"
#include "files/cloud_character_import.h"
#include "files/cloud_transfer.h"
#include "platform/image_decode.h"
#include "platform/jpeg_encode.h"
#include "platform/png_encode.h"
#include "support/temp_env.h"

namespace velto::files::character_tests {
namespace {

namespace fs = std::filesystem;

void write_file_character_files(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file_character_files(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void set_mtime(const fs::path& path, time_t seconds) {
  struct utimbuf times {seconds, seconds};
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

std::vector<uint8_t> pixels(uint32_t width, uint32_t height) {
  std::vector<uint8_t> out(size_t(width) * height * 4);
  for (size_t i = 0; i < out.size(); i += 4) {
    out[i] = 200;
    out[i + 1] = static_cast<uint8_t>(i / 4 % 256);
    out[i + 2] = 30;
    out[i + 3] = 128;
  }
  return out;
}

std::string png(uint32_t width, uint32_t height) {
  auto rgba = pixels(width, height);
  return platform::encode_png_rgba(rgba.data(), width, height).value();
}

std::string jpeg(uint32_t width, uint32_t height) {
  auto rgba = pixels(width, height);
  return platform::encode_jpeg_rgba(rgba.data(), width, height, 80).value();
}

// A PNG header alone (for listings, which read headers only).
std::string png_header(uint32_t width, uint32_t height) {
  auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(width) + be32(height) +
         std::string("\x08\x02\0\0\0", 5);
}

TEST(CharacterNames, SafeNameAndTheNameInALoraFile) {
  EXPECT_EQ(safe_name(" My Set! "), "My_Set");
  EXPECT_EQ(safe_name("Ææø"), "");
  EXPECT_EQ(safe_name("!!! ..."), "");
  EXPECT_EQ(safe_name(std::string(60, 'a')), std::string(48, 'a'));
  EXPECT_EQ(safe_name("a-b_c"), "a-b_c");

  struct Case {
    std::string text;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"char_Kite_zimage.safetensors", "Kite"},
      {"CHAR_Kite_ZImage.SafeTensors", "Kite"},
      {"  C:\\loras\\my folder\\char_Kite Two_zimage.safetensors  ", "Kite Two"},
      {"/a/b/char_x_zimage.safetensors", "x"},
      {"char__zimage.safetensors", std::nullopt},  // 24 bytes: nothing between
      {"char_zimage.safetensors", std::nullopt},   // 23 bytes: "_" shared
      {"kite.safetensors", std::nullopt},
      {"char_Kite_zimage.safetensors/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(character_name_from_lora(c.text), c.name) << c.text;
}

TEST(CharacterMarker, WrittenCompactlyAndAtomicallyOnlyWhenItCan) {
  test::TempEnv env;
  const fs::path set = env.root() / "train" / "Kite";
  const fs::path lora = env.root() / "loras" / "char_Kite_zimage.safetensors";
  write_file_character_files(lora, std::string(1234, 'x'));
  set_mtime(lora, 1700000000);

  write_character_marker(set, lora);  // no set folder: nothing, and none made
  EXPECT_FALSE(fs::exists(set));

  fs::create_directories(set);
  write_file_character_files(set / "character.json", "old");
  write_character_marker(set, lora);
  EXPECT_EQ(read_file_character_files(set / "character.json"),
            R"({"lora":"char_Kite_zimage.safetensors","bytes":1234,"modified":1700000000})");
  EXPECT_EQ(std::distance(fs::directory_iterator(set), fs::directory_iterator()), 1);

  set_mtime(lora, -86400);  // 1969: nothing is written
  write_file_character_files(set / "character.json", "kept");
  write_character_marker(set, lora);
  EXPECT_EQ(read_file_character_files(set / "character.json"), "kept");
  write_character_marker(set, env.root() / "missing.safetensors");
  EXPECT_EQ(read_file_character_files(set / "character.json"), "kept");
}

TEST(CharacterMarker, ReadsTheObjectOrTheArrayAndNothingElse) {
  struct Case {
    const char* text;
    bool readable;
  };
  const Case cases[] = {
      {R"({"lora":"a","bytes":1,"modified":2})", true},
      {R"( { "modified": 2, "other": [1], "bytes": 1, "lora": "a" } )", true},
      {R"(["a", 1, 2])", true},
      {R"({"lora":"a","bytes":1})", false},
      {R"({"lora":"a","lora":"b","bytes":1,"modified":2})", false},
      {R"({"lora":"a","bytes":-1,"modified":2})", false},
      {R"({"lora":"a","bytes":1.5,"modified":2})", false},
      {R"({"lora":1,"bytes":1,"modified":2})", false},
      {R"(["a", 1])", false},
      {R"({"lora":"a","bytes":1,"modified":2} x)", false},
      {R"("a")", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_marker(c.text).has_value(), c.readable) << c.text;
  auto marker = parse_marker(R"(["a", 18446744073709551615, 2])");
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->bytes, 18446744073709551615ULL);
}

// Reads what a JPEG says about itself.
struct JpegFacts {
  bool ok = false;
  uint32_t width = 0, height = 0;
  bool progressive = true;
  std::vector<std::pair<int, int>> sampling;
  int first_luma_step = 0;
};

struct JumpError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void read_facts(const std::string& bytes, JpegFacts* facts) {
  jpeg_decompress_struct info{};
  JumpError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JumpError*>(c->err)->jump, 1); };
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&info, TRUE);
  facts->width = info.image_width;
  facts->height = info.image_height;
  facts->progressive = info.progressive_mode;
  for (int c = 0; c < info.num_components; ++c) {
    facts->sampling.emplace_back(info.comp_info[c].h_samp_factor, info.comp_info[c].v_samp_factor);
  }
  if (info.quant_tbl_ptrs[0]) facts->first_luma_step = info.quant_tbl_ptrs[0]->quantval[0];
  jpeg_destroy_decompress(&info);
  facts->ok = true;
}

class CharacterPhotos : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ = train_ / "Kite";
    write_file_character_files(lora_dir_ / kFile, std::string(2048, 'L'));
    set_mtime(lora_dir_ / kFile, 1700000000);
  }
  void mark(const std::string& name, uint64_t bytes = 2048, uint64_t modified = 1700000000) {
    write_file_character_files(set_ / "character.json", marker_json({name, bytes, modified}));
  }
  nlohmann::json list(const std::string& file, uint32_t limit = 3, bool count_only = false,
                      std::optional<fs::path> lora_dir = std::nullopt) {
    return list_character_photos(train_, lora_dir ? lora_dir : std::optional<fs::path>(lora_dir_), file, limit,
                                 count_only);
  }
  std::vector<std::string> names(const nlohmann::json& answer) {
    std::vector<std::string> out;
    for (const auto& photo : answer["photos"]) out.push_back(photo["name"]);
    return out;
  }

  static constexpr const char* kFile = "char_Kite_zimage.safetensors";
  test::TempEnv env_;
  fs::path train_ = env_.root() / "musubi" / "train";
  fs::path lora_dir_ = env_.root() / "ComfyUI" / "models" / "loras";
  fs::path set_;
};

TEST_F(CharacterPhotos, TheMarkerOrTheOutFolderTiesASetToItsLora) {
  write_file_character_files(set_ / "img" / "a.jpg", jpeg(20, 10));
  write_file_character_files(set_ / "img" / "B.PNG", png(10, 10));
  struct Case {
    const char* label;
    std::function<void()> arrange;
    std::optional<fs::path> lora_dir;
    size_t count;
  };
  const fs::path nowhere = env_.root() / "empty";
  const Case cases[] = {
      {"upper-case name, size and time match", [&] { mark("CHAR_KITE_ZIMAGE.SAFETENSORS"); }, {}, 2},
      {"bytes one off", [&] { mark(kFile, 2049); }, {}, 0},
      {"time one off", [&] { mark(kFile, 2048, 1700000001); }, {}, 0},
      {"LoRA in no folder: the name decides", [&] { mark(kFile, 1, 1); }, nowhere, 2},
      {"blank marker", [&] { mark(""); }, {}, 0},
      {"unreadable marker", [&] { write_file_character_files(set_ / "character.json", "{"); }, {}, 0},
      {"no marker, file in out", [&] {
         fs::remove(set_ / "character.json");
         write_file_character_files(set_ / "out" / kFile, "x");
       }, {}, 2},
      {"no marker, nothing in out", [&] { fs::remove(set_ / "out" / kFile); }, {}, 0},
  };
  for (const auto& c : cases) {
    c.arrange();
    EXPECT_EQ(list(kFile, 3, false, c.lora_dir)["count"], c.count) << c.label;
  }
}

TEST_F(CharacterPhotos, LargestFirstWithinTheLimitAndCountOnlyDecodesNothing) {
  mark(kFile);
  write_file_character_files(set_ / "img" / "small.png", png_header(500, 500));
  write_file_character_files(set_ / "img" / "wide.png", png_header(4000, 3000));
  write_file_character_files(set_ / "img" / "square.PNG", png_header(2000, 2000));
  write_file_character_files(set_ / "img" / "b_same.png", png_header(10, 10));
  write_file_character_files(set_ / "img" / "a_same.png", png_header(10, 10));
  write_file_character_files(set_ / "img" / "notes.txt", "x");
  EXPECT_EQ(list(kFile, 2, true), (nlohmann::json{{"count", 2}, {"photos", nlohmann::json::array()}}));
  EXPECT_EQ(list(kFile, 3, true)["count"], 3);
  // Header-only files cannot be decoded and go raw, in listing order.
  EXPECT_EQ(names(list(kFile, 3)), (std::vector<std::string>{"wide.png", "square.PNG", "small.png"}));
  fs::remove(set_ / "img" / "wide.png");
  fs::remove(set_ / "img" / "square.PNG");
  fs::remove(set_ / "img" / "small.png");
  EXPECT_EQ(names(list(kFile, 3)), (std::vector<std::string>{"a_same.png", "b_same.png"}));
  EXPECT_EQ(list("char_x_zimage.safetensors", 3, true)["count"], 0);
  EXPECT_EQ(list("char_!!!_zimage.safetensors", 3, true)["count"], 0);
}

TEST_F(CharacterPhotos, ALargePhotoComesBackAsASmallBaselineJpeg) {
  mark(kFile);
  write_file_character_files(set_ / "img" / "big.png", png(4000, 3000));
  auto answer = list("  C:\\x y\\" + std::string(kFile) + " ", 3);
  ASSERT_EQ(answer["count"], 1) << answer.dump().substr(0, 200);
  const auto& photo = answer["photos"][0];
  EXPECT_EQ(photo["name"], "big.jpg");
  EXPECT_EQ(photo["mime"], "image/jpeg");
  JpegFacts facts;
  read_facts(decode_base64(photo["base64"].get<std::string>()).value(), &facts);
  ASSERT_TRUE(facts.ok);
  EXPECT_EQ(facts.width, 1024u);
  EXPECT_EQ(facts.height, 768u);
  EXPECT_FALSE(facts.progressive);
  EXPECT_EQ(facts.sampling, (std::vector<std::pair<int, int>>{{1, 1}, {1, 1}, {1, 1}}));
  EXPECT_EQ(facts.first_luma_step, 3);  // Annex K's 16 at quality 90: (16 * 20 + 50) / 100
}

TEST_F(CharacterPhotos, UndecodablePhotosGoRawWhenSmallAndAreSkippedWhenLarge) {
  mark(kFile);
  write_file_character_files(set_ / "img" / "broken.webp", std::string("RIFF") + std::string(96, 'z'));
  auto small = list(kFile, 3);
  ASSERT_EQ(small["count"], 1);
  EXPECT_EQ(small["photos"][0]["name"], "broken.webp");
  EXPECT_EQ(small["photos"][0]["mime"], "image/webp");
  EXPECT_EQ(decode_base64(small["photos"][0]["base64"].get<std::string>()).value().size(), 100u);

  write_file_character_files(set_ / "img" / "broken.webp", std::string(9 * 1024 * 1024, 'z'));
  write_file_character_files(set_ / "img" / "next.jpg", jpeg(8, 8));
  auto large = list(kFile, 1);
  ASSERT_EQ(large["count"], 1);
  EXPECT_EQ(large["photos"][0]["name"], "next.jpg");
}

// A JPEG whose data ends before its last row of blocks, at the end of the file
// or at a marker, is damaged and refused (it would otherwise be filled out to
// its announced size); one that lacks only its end marker, or has stray bytes
// between its parts, is not.
TEST(PhotoDecode, AJpegCutShortIsRefusedAndStrayBytesBetweenPartsAreNot) {
  const std::string whole = jpeg(64, 48);
  const size_t scan = whole.find("\xff\xda");
  ASSERT_NE(scan, std::string::npos);
  const std::string cut = whole.substr(0, scan + (whole.size() - scan) / 2);
  std::string stray = whole;
  stray.insert(scan, "\x01\x02");
  struct Case {
    const char* label;
    std::string bytes;
    bool decodes;
  };
  const Case cases[] = {
      {"whole", whole, true},
      {"stray bytes before the scan", stray, true},
      {"without its end marker", whole.substr(0, whole.size() - 2), true},
      {"cut in the middle of the scan", cut, false},
      {"cut in the middle of the scan, then its end marker", cut + "\xff\xd9", false},
      {"cut before the scan", whole.substr(0, scan), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto decoded = platform::decode_picture(c.bytes, "jpeg");
    EXPECT_EQ(decoded.has_value(), c.decodes);
    if (decoded) {
      EXPECT_EQ(decoded->pixels.size(), 64u * 48u * 4u);
    }
  }
  // A damaged photo goes to the interface as its own bytes.
  auto photo = encode_character_photo_bytes("cut.jpg", cut);
  ASSERT_TRUE(photo);
  EXPECT_EQ(photo->name, "cut.jpg");
  EXPECT_TRUE(decode_base64(photo->base64).value() == cut);
}

// A sound WebP decodes to its exact pixels; one whose header announces a huge
// picture over a few bytes of data is refused.
TEST(PhotoDecode, AWebPDecodesExactlyAndAHugeHeaderOverNoDataIsRefused) {
  const auto rgba = pixels(40, 30);
  uint8_t* encoded = nullptr;
  const size_t size = WebPEncodeLosslessRGBA(rgba.data(), 40, 30, 40 * 4, &encoded);
  ASSERT_GT(size, 0u);
  const std::string webp(reinterpret_cast<const char*>(encoded), size);
  WebPFree(encoded);
  auto decoded = platform::decode_picture(webp, "");
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->width, 40u);
  EXPECT_EQ(decoded->height, 30u);
  EXPECT_TRUE(decoded->pixels == rgba);

  // A lossless header of 10000 x 9999 pixels followed by 20 zero bytes.
  const uint32_t bits = (10000 - 1) | ((9999 - 1) << 14);
  std::string payload = "\x2f" + std::string(reinterpret_cast<const char*>(&bits), 4) + std::string(20, '\0');
  auto le32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  const std::string chunk = "VP8L" + le32(uint32_t(payload.size())) + payload;
  const std::string huge = "RIFF" + le32(uint32_t(4 + chunk.size())) + "WEBP" + chunk;
  auto refused = platform::decode_picture(huge, "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "the WebP picture could not be decoded.");
}

TEST(PhotoFit, EverySourcePixelLandsInExactlyOneTargetPixel) {
  // One bright row of three: every target pixel of the one target row
  // averages whole columns of all three rows, so each is exactly 255 / 3.
  platform::RgbaImage image;
  image.width = 2050;
  image.height = 3;
  image.pixels.assign(size_t(image.width) * image.height * 4, 0);
  for (uint32_t x = 0; x < image.width; ++x) image.pixels[x * 4] = 255;
  auto fitted = fit_photo(image);
  ASSERT_EQ(fitted.width, 1024u);
  ASSERT_EQ(fitted.height, 1u);
  for (uint32_t x = 0; x < fitted.width; ++x) EXPECT_EQ(fitted.pixels[x * 4], 85) << x;
  platform::RgbaImage tall{1, 5000, std::vector<uint8_t>(5000 * 4, 7)};
  auto thin = fit_photo(tall);
  EXPECT_EQ(thin.width, 1u);
  EXPECT_EQ(thin.height, 1024u);
  EXPECT_EQ(thin.pixels[0], 7);
  platform::RgbaImage fits{1024, 2, std::vector<uint8_t>(1024 * 2 * 4, 1)};
  EXPECT_EQ(fit_photo(fits).width, 1024u);
}

TEST(LoraKeys, TheVerdictFollowsTheTensorNames) {
  struct Case {
    const char* label;
    std::vector<std::string> names;
    const char* verdict;
  };
  const Case cases[] = {
      {"native", {"diffusion_model.layers.0.attn.lora_A.weight", "diffusion_model.layers.0.attn.lora_B.weight"}, "same"},
      {"one other layout",
       {"diffusion_model.layers.0.attn.lora_A.weight", "lora_unet_layers_0_attn.lora_down.weight"},
       "known"},
      {"only metadata", {"__metadata__"}, "unknown"},
      {"no layers anywhere", {"diffusion_model.blocks.0.lora_A.weight"}, "unknown"},
      {"an unknown prefix", {"diffusion_model.layers.0.lora_A.weight", "model.layers.0.lora_up.weight"}, "unknown"},
      {"part must match whole", {"diffusion_model.layers.0.my_lora_A.weight"}, "unknown"},
      {"other tensors are not counted", {"diffusion_model.layers.0.lora_B.weight", "alpha"}, "same"},
  };
  for (const auto& c : cases) {
    nlohmann::json header = nlohmann::json::object();
    for (const auto& name : c.names) header[name] = {{"dtype", "F16"}, {"shape", {1}}, {"data_offsets", {0, 2}}};
    EXPECT_EQ(classify_lora_keys(header), c.verdict) << c.label;
  }
}

TEST(CloudAddress, OnlyHttpsOrLoopbackHttp) {
  struct Case {
    const char* url;
    bool accepted;
  };
  const Case cases[] = {
      {"https://cloud.example/file", true},    {"http://127.0.0.1:8080/x", true},
      {"http://localhost/x", true},            {"http://[::1]:9/x", true},
      {"http://cloud.example/file", false},    {"http://127.0.0.2/x", false},
      {"ftp://cloud.example/x", false},        {"not a url", false},
      {"http://localhost.example/x", false},   {"", false},
  };
  for (const auto& c : cases) {
    auto checked = check_cloud_file_url(c.url);
    EXPECT_EQ(checked.has_value(), c.accepted) << c.url;
    if (!checked) {
      EXPECT_EQ(checked.error().message, "The download address is not valid.");
    }
  }
  EXPECT_EQ(cloud_file_part_path("/a/photo.png"), fs::path("/a/photo.png.part"));
  EXPECT_EQ(cloud_file_part_path("/a/x.download"), fs::path("/a/x.download.part"));
}

}  // namespace
}  // namespace velto::files::character_tests
