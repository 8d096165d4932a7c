// mlx_upscale: the model choice before the platform test, and with the Mac
// engines on, the refusals and a run of the mflux stand-in's SeedVR2 module,
// whose output path under a data folder holding "{" reaches the engine
// doubled and the picture lands where the gallery expects it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/app_state.h"
#include "app/image_members.h"
#include "core/paths.h"
#include "image/upscale.h"
#include "mflux_engine_fixture.h"
#include "support/loopback_port.h"
#include "support/temp_env.h"

namespace velto::image {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void write_png(const fs::path& path, int width, int height) {
  fs::create_directories(path.parent_path());
  // A PNG chunk is a length, a type, the data and a CRC over type and data. The header declares
  // 8-bit RGB, so each row is a zero filter byte followed by three bytes per pixel.
  const std::string script =
      "import struct,sys,zlib\n"
      "w,h=int(sys.argv[2]),int(sys.argv[3])\n"
      "def c(k,d):\n b=k+d\n return struct.pack('>I',len(d))+b+struct.pack('>I',zlib.crc32(b)&0xffffffff)\n"
      "raw=b''.join(b'\\x00'+b'\\x80\\x80\\x80'*w for _ in range(h))\n"
      "open(sys.argv[1],'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'+c(b'IHDR',struct.pack('>IIBBBBB',w,h,8,2,0,0,0))"
      "+c(b'IDAT',zlib.compress(raw))+c(b'IEND',b''))\n";
  // The quoted 'PY' keeps the shell from touching the backslashes of the script, and the quotes
  // around the path are needed for its space and braces. The "-" makes Python read the program
  // from standard input.
  ASSERT_EQ(std::system(("/usr/bin/python3 - '" + path.string() + "' " +
                         std::to_string(width) + " " + std::to_string(height) + " <<'PY'\n" + script + "PY")
                            .c_str()),
            0);
}

class Upscale : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("XDG_DATA_HOME", (env_.root() / "data {x}").string());
    app::AppStateInit init;
    init.platform.mac_engines = true;
    state_ = std::make_unique<app::AppState>(std::move(init));
  }
  ImageMembers members() {
    ImageMembers m = app::image_members(*state_);
    m.mlx_port = test::unused_loopback_port();
    return m;
  }
  UpscaleArgs args(std::string image, std::optional<uint32_t> scale = std::nullopt) {
    UpscaleArgs a;
    a.image = std::move(image);
    a.scale = scale;
    return a;
  }
  // A success is turned into text as well, so a refusal that fails to come shows the whole result
  // in the failed comparison.
  std::string error_of(const ImageMembers& m, const UpscaleArgs& a) {
    auto result = mlx_upscale(m, a);
    return result ? "succeeded: " + result->dump() : result.error().message;
  }

  test::TempEnv env_;
  std::unique_ptr<app::AppState> state_;
};

TEST_F(Upscale, TheModelIsChosenBeforeThePlatformTest) {
  // This is a copy, so switching the platform off here leaves later members() calls with the Mac
  // engines on.
  ImageMembers linux_members = members();
  linux_members.platform.mac_engines = false;
  // The picture does not exist and 3 is no valid scale, yet no message below mentions either:
  // model, platform and installation are tested first, in that order.
  auto picture = args("/nowhere.png", 3);
  picture.model = "z-image-turbo-4bit";
  EXPECT_EQ(error_of(linux_members, picture),
            "z-image-turbo-4bit does not enhance images. Install SeedVR2 3B in the Model Manager.");
  picture.model = "no-such-model";
  EXPECT_EQ(error_of(members(), picture), "no-such-model does not enhance images. Install SeedVR2 3B in the Model Manager.");
  // Without a name the model defaults to SeedVR2 3B, which passes the model test and lets the
  // platform refusal through.
  picture.model.reset();
  EXPECT_EQ(error_of(linux_members, picture), "The MLX image engine runs on macOS only.");
  EXPECT_EQ(error_of(members(), picture), "SeedVR2 3B is not installed. Install it in the Model Manager first.");
}

TEST_F(Upscale, RefusalsThenARunWhoseOutputPathHoldsBraces) {
  if (!test_support::mflux_standin_here()) GTEST_SKIP() << "python3-tqdm is not installed";
  test_support::MfluxEngine engine;
  // A fatal assertion inside a helper only returns from that helper, so the wrapper is needed to
  // stop the test here too.
  ASSERT_NO_FATAL_FAILURE(engine.prepare());
  ASSERT_NO_FATAL_FAILURE(engine.install("seedvr2-3b"));
  const fs::path staged = core::start_images_dir() / "cat.png";
  ASSERT_NO_FATAL_FAILURE(write_png(staged, 100, 60));

  EXPECT_EQ(error_of(members(), args("  ")), "Add an image to enhance.");
  EXPECT_EQ(error_of(members(), args((env_.root() / "elsewhere.png").string())),
            "The image to enhance is no longer on disk. Add it again.");
  EXPECT_EQ(error_of(members(), args(staged.string(), 3)), "Enhance enlarges by 2x or 4x, not 3x.");

  auto a = args(staged.string(), 4);
  a.seed = 11;
  a.run = "up-1";
  auto result = mlx_upscale(members(), a);
  ASSERT_TRUE(result) << result.error().message;
  const fs::path output = (*result)["output"].get<std::string>();
  EXPECT_EQ(output.parent_path(), core::images_dir());
  EXPECT_TRUE(output.filename().string().starts_with("enhance-"));
  EXPECT_TRUE(fs::exists(output));
  EXPECT_EQ((*result)["steps"], 1);
  EXPECT_EQ((*result)["width"], 80);  // the stand-in's picture, read back from its header
  EXPECT_FALSE((*result)["image_base64"].get<std::string>().empty());

  const auto argv = engine.last_argv();
  EXPECT_EQ(engine.calls().back()["module"], "mflux.models.seedvr2.cli.seedvr2_upscale");
  // The resolution is the shorter side times the scale, 60 x 4 = 240. The longer side becomes 400,
  // far below the 4096 cap.
  EXPECT_EQ(test_support::flag_value(argv, "--resolution"), "240");
  EXPECT_EQ(test_support::flag_value(argv, "--seed"), "11");
  EXPECT_EQ(test_support::flag_value(argv, "--image-path"), fs::canonical(staged).string());
  // On the command line "{x}" is doubled, while the output path checked above exists under its
  // real name.
  EXPECT_NE(test_support::flag_value(argv, "--output").find("data {{x}}"), std::string::npos);
  EXPECT_TRUE(test_support::has_flag(argv, "--low-ram"));
}

}  // namespace
}  // namespace velto::image
