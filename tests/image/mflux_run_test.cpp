// One mflux image run against the mflux stand-in: the size, step, guidance
// and argument rules per family, the LoRA stack as the engine takes it, the
// picture answered, and an images folder whose name holds braces.
#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <functional>
#include <sstream>

#include "core/paths.h"
#include "image/image_catalog.h"
#include "image/lora_folder.h"
#include "image/mflux_run.h"
#include "lora_file_fixture.h"
#include "mflux_engine_fixture.h"
#include "support/temp_env.h"

namespace velto::image {
namespace {

namespace fs = std::filesystem;
using test_support::flag_value;
using test_support::has_flag;
using Argv = std::vector<std::string>;

TEST(MfluxSizes, FitImageSizeScalesClampsAndSnaps) {
  struct Case {
    uint32_t w, h, want_w, want_h;
  };
  // 4000 x 3000 is scaled by 2048 / 4000 = 0.512 to 2048 x 1536. 300 x 100 is not enlarged as a
  // whole: 300 drops to 288 (9 x 32) and 100 is raised to 256, so the shape changes at the lower
  // limit. 1000 drops to 992 (31 x 32). 9000 x 10 would scale to a height of about 2, which the
  // minimum lifts to 256.
  for (const Case& c : {Case{4000, 3000, 2048, 1536}, Case{300, 100, 288, 256}, Case{1000, 1000, 992, 992},
                        Case{1024, 1024, 1024, 1024}, Case{9000, 10, 2048, 256}}) {
    EXPECT_EQ(fit_image_size(c.w, c.h), std::make_pair(c.want_w, c.want_h)) << c.w << "x" << c.h;
  }
}

TEST(MfluxSizes, PngDimensionsReadOnlyAPngHeader) {
  // The explicit length 24 is needed because the literal holds zero bytes, at which a plain string
  // constructor would stop. The bytes are an 8-byte signature, a 4-byte chunk length, "IHDR", then
  // width and height in big-endian order: 00 00 04 00 is 1024 and 00 00 03 00 is 768.
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x04\0\0\0\x03\0", 24);
  EXPECT_EQ(png_dimensions_of(png), std::make_pair(1024u, 768u));
  // With 23 bytes the last byte of the height is gone, so no size is given, not a partly read one.
  EXPECT_EQ(png_dimensions_of(png.substr(0, 23)), std::nullopt);
  // Index 12 is the "I" of IHDR. The signature and the numbers stay valid, so this shows that the
  // chunk name is checked too.
  png[12] = 'X';
  EXPECT_EQ(png_dimensions_of(png), std::nullopt);
}

// Captures the default logger's lines while it lives.
class LogCapture {
 public:
  // The old default logger is saved before it is replaced. The pattern "%v" leaves only the
  // message, so tests can search for text without a time or level in it.
  LogCapture() : previous_(spdlog::default_logger()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines_);
    sink->set_pattern("%v");
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));
  }
  // The sink writes to lines_ by reference. Restoring the old logger here, before the members are
  // destroyed, keeps later log lines from reaching a dead stream.
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  std::string text() const { return lines_.str(); }

 private:
  std::ostringstream lines_;
  std::shared_ptr<spdlog::logger> previous_;
};

class MfluxRun : public ::testing::Test {
 protected:
  // A skip or a fatal failure in SetUp keeps the test body from running, so the tests can rely on
  // a prepared engine. env_ is built before this, as prepare() requires.
  void SetUp() override {
    if (!test_support::mflux_standin_here()) GTEST_SKIP() << "python3-tqdm is needed";
    engine_.prepare();
  }

  // Installs the pack and then runs it, so a test that needs a model to be missing must call
  // run_mflux_image itself. Several cases may name the same model: install() accepts existing
  // folders and rewrites its files.
  core::Result<nlohmann::ordered_json> run(std::string_view id, const MfluxRunInputs& inputs) {
    const ImageModel* model = find_image_model(id);
    EXPECT_NE(model, nullptr) << id;
    engine_.install(id);
    return run_mflux_image(state_, test_support::facts_of(*model), *model->pack(), inputs);
  }

  // The content is just the text "png", not a real picture, so these edits cannot test anything
  // that depends on decoding the start image.
  fs::path staged(const std::string& name) {
    const fs::path file = core::videos_dir() / "start-images" / name;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "png";
    return file;
  }

  test::TempEnv env_;
  test_support::MfluxEngine engine_;
  // Kept across the runs of one test, and read after a run to see the progress it reached.
  ImageRunState state_;
};

TEST_F(MfluxRun, TheCommandLineFollowsEachFamilysRules) {
  MfluxRunInputs text;
  text.prompt = "a lighthouse";
  MfluxRunInputs edit = text;
  edit.images = {staged("a.png")};

  struct Case {
    const char* name;
    std::string_view model;
    MfluxRunInputs inputs;
    std::function<void(const Argv&, const nlohmann::ordered_json&)> check;
  };
  // Takes the base by value and returns the changed copy, so text and edit stay as they are for
  // the other cases.
  auto with = [](MfluxRunInputs base, auto change) {
    change(base);
    return base;
  };
  // The three resolution cases cover the snap and both limits: 1040 is 32.5 x 32 and goes up to 33
  // x 32 = 1056, 100 is raised to 256, and 5000 is cut to 2048.
  const Case cases[] = {
      {"text to image at the default size", "z-image-turbo-4bit", text,
       [this](const Argv& a, const nlohmann::ordered_json& r) {
         EXPECT_EQ(engine_.calls().back()["module"], "mflux.models.z_image.cli.z_image_turbo_generate");
         EXPECT_EQ(a[0], "--model");
         EXPECT_EQ(flag_value(a, "--base-model"), "z-image-turbo");
         EXPECT_EQ(flag_value(a, "--width"), "1024");
         EXPECT_EQ(flag_value(a, "--height"), "1024");
         EXPECT_FALSE(has_flag(a, "--guidance")) << "Z-Image Turbo takes none";
         // The flag is left out of the command line, yet the answer still carries a guidance, as
         // 0.
         EXPECT_EQ(r["guidance"], 0.0);
         EXPECT_EQ(flag_value(a, "--steps"), "9");
       }},
      {"an edit at 1024 x 1024", "qwen-image-2.1-8bit",
       with(edit, [](auto& i) { i.width = i.height = 1024u; }),
       [](const Argv& a, const nlohmann::ordered_json&) {
         // An edit asked for at 1024 x 1024 goes out as 1056 on both sides, and the output
         // resolution carries the same number. The text-to-image case above passes 1024 unchanged.
         EXPECT_EQ(flag_value(a, "--width"), "1056");
         EXPECT_EQ(flag_value(a, "--height"), "1056");
         EXPECT_EQ(flag_value(a, "--output-resolution"), "1056");
       }},
      {"an edit with only a width", "qwen-image-2.1-8bit", with(edit, [](auto& i) { i.width = 800u; }),
       [](const Argv& a, const nlohmann::ordered_json& r) {
         // A width without a height is not passed on, so the engine picks the size. The answer
         // then has to report the picture's real width of 80, not the 800 asked for.
         EXPECT_FALSE(has_flag(a, "--width"));
         EXPECT_FALSE(has_flag(a, "--height"));
         EXPECT_EQ(r["width"], 80) << "the size the engine wrote";
       }},
      {"resolution 1040", "qwen-image-2.1-8bit", with(edit, [](auto& i) { i.resolution = 1040u; }),
       [](const Argv& a, const nlohmann::ordered_json&) { EXPECT_EQ(flag_value(a, "--output-resolution"), "1056"); }},
      {"resolution 100", "qwen-image-2.1-8bit", with(edit, [](auto& i) { i.resolution = 100u; }),
       [](const Argv& a, const nlohmann::ordered_json&) { EXPECT_EQ(flag_value(a, "--output-resolution"), "256"); }},
      {"resolution 5000", "qwen-image-2.1-8bit", with(edit, [](auto& i) { i.resolution = 5000u; }),
       [](const Argv& a, const nlohmann::ordered_json&) { EXPECT_EQ(flag_value(a, "--output-resolution"), "2048"); }},
      {"Qwen-Image 2512 keeps the catalogue guidance", "qwen-image-2512-8bit",
       with(text, [](auto& i) { i.guidance = 7.0f; }),
       [](const Argv& a, const nlohmann::ordered_json& r) {
         // The 7.0 in the inputs is overruled, and the answer reports the 3.5 that was used, so it
         // agrees with the command line.
         EXPECT_EQ(flag_value(a, "--guidance"), "3.5");
         EXPECT_EQ(r["guidance"], 3.5);
       }},
      {"Qwen-Image 2.1 at guidance 1 drops the negative prompt", "qwen-image-2.1-8bit",
       with(text, [](auto& i) { i.guidance = 1.0f; i.negative_prompt = "blur"; }),
       [](const Argv& a, const nlohmann::ordered_json&) {
         EXPECT_EQ(flag_value(a, "--guidance"), "1");
         // The flag and its text form one argument joined by "=", so the search goes by prefix;
         // has_flag would look for the bare flag and miss it.
         for (const auto& arg : a) EXPECT_FALSE(arg.starts_with("--negative-prompt"));
       }},
      {"Qwen-Image 2.1 at guidance 4 passes it", "qwen-image-2.1-8bit",
       with(text, [](auto& i) { i.guidance = 4.0f; i.negative_prompt = "blur"; }),
       [](const Argv& a, const nlohmann::ordered_json&) {
         EXPECT_EQ(flag_value(a, "--guidance"), "4");
         EXPECT_NE(std::find(a.begin(), a.end(), "--negative-prompt=blur"), a.end());
       }},
      {"the Turbo pack", "qwen-image-2.1-turbo", with(text, [](auto& i) { i.steps = 30u; i.guidance = 4.0f; }),
       [this](const Argv& a, const nlohmann::ordered_json& r) {
         // The inputs ask for 30 steps and guidance 4. The pack's LoRA fixes the steps at 6, and
         // the guidance is dropped.
         EXPECT_EQ(flag_value(a, "--steps"), "6");
         EXPECT_EQ(r["steps"], 6);
         EXPECT_EQ(flag_value(a, "--scheduler"), "viggle_turbo");
         // The flag is followed by two separate arguments, the path and then the scale, hence the
         // offsets 1 and 2.
         const auto lora = std::find(a.begin(), a.end(), "--lora");
         ASSERT_NE(lora, a.end());
         EXPECT_EQ(*(lora + 1), (pack_lora_dir(engine_.engine(), kQwenTurboLora.repo) /
                                 std::string(kQwenTurboLora.file)).string());
         EXPECT_EQ(*(lora + 2), "1.0");
         EXPECT_TRUE(has_flag(a, "--no-bake-lora"));
         EXPECT_FALSE(has_flag(a, "--guidance"));
       }},
      {"a prompt of one dash", "flux2-klein-4b-4bit", with(text, [](auto& i) { i.prompt = "-"; i.seed = 42u; }),
       [](const Argv& a, const nlohmann::ordered_json&) {
         // A lone dash gets a trailing space. On many command lines a bare "-" stands for standard
         // input, and the space keeps the prompt from being exactly that.
         EXPECT_NE(std::find(a.begin(), a.end(), "--prompt=- "), a.end());
         EXPECT_EQ(flag_value(a, "--seed"), "42");
         // The output path is the last argument, so its flag sits at size() - 2 and --no-exif just
         // before it.
         EXPECT_EQ(a[a.size() - 2], "--output");
         EXPECT_EQ(a[a.size() - 3], "--no-exif");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run(c.model, c.inputs);
    // Stops the whole test at the first failed run, since the checks below read the result. The
    // ASSERT inside a check lambda only leaves that lambda.
    ASSERT_TRUE(result) << result.error().message;
    c.check(engine_.last_argv(), *result);
    const fs::path output = (*result)["output"].get<std::string>();
    EXPECT_EQ(output.parent_path(), core::images_dir());
    EXPECT_TRUE(fs::exists(output));
    EXPECT_FALSE((*result)["image_base64"].get<std::string>().empty());
  }
}

TEST_F(MfluxRun, LorasReachTheEngineClampedRoundedAndScaled) {
  const fs::path folder = mlx_loras_dir();
  // Each pair is a layer's alpha and rank. Both layers of half give 0.5 (8 / 16 and 4 / 8), while
  // mixed gives 0.5 and 1, so it has no single factor. plain has no alpha.
  test_support::write_lora_file(folder / "half.safetensors", {{8.0f, 16}, {4.0f, 8}});
  test_support::write_lora_file(folder / "mixed.safetensors", {{8.0f, 16}, {16.0f, 16}});
  test_support::write_lora_file(folder / "plain.safetensors", {{std::nullopt, 16}});
  test_support::write_lora_file(folder / "kohya.safetensors", {{8.0f, 16}}, /*kohya=*/true);
  test_support::write_lora_file(folder / "dora.safetensors", {{8.0f, 16}}, false, /*dora=*/true);
  // A safetensors file starts with an 8-byte header length, so three bytes cannot even hold that.
  std::ofstream(folder / "cut.safetensors") << "abc";
  const auto qwen21 = *mflux_pack_spec("qwen-image-2.1-8bit");
  const auto zimage = *mflux_pack_spec("z-image-turbo-4bit");

  LogCapture log;
  // One file is listed three times and gives three entries, in order and not merged. 12.345 is
  // clamped to 10, 0.456 is rounded to 0.46, and NaN becomes 1. half goes out as 0.8 x 0.5 = 0.4,
  // and mixed keeps 0.8.
  auto resolved = resolve_mflux_loras({{"plain.safetensors", 12.345f}, {"plain.safetensors", 0.456f},
                                       {"plain.safetensors", NAN}, {"half.safetensors", 0.8f},
                                       {"mixed.safetensors", 0.8f}},
                                      qwen21, "Qwen-Image 2.1 8-bit", folder);
  ASSERT_TRUE(resolved) << resolved.error().message;
  std::vector<std::string> strengths;
  for (const auto& lora : *resolved) strengths.push_back(format_decimal(lora.strength));
  EXPECT_EQ(strengths, (std::vector<std::string>{"10", "0.46", "1", "0.4", "0.8"}));
  // The label starts with a space, so it can be appended directly to other text.
  EXPECT_EQ(lora_strengths_label(*resolved), " at 10, 0.46, 1, 0.4, 0.8");
  EXPECT_NE(log.text().find("[mflux] LoRA half: alpha / rank is 0.5, strength 0.8 goes to the engine as 0.4"),
            std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("[mflux] LoRA mixed: alpha / rank differs from layer to layer, strength 0.8 goes to "
                            "the engine as it is"),
            std::string::npos)
      << log.text();

  auto other_family = resolve_mflux_loras({{"half.safetensors", 0.8f}}, zimage, "Z-Image Turbo 4-bit", folder);
  ASSERT_TRUE(other_family);
  EXPECT_EQ(format_decimal(other_family->front().strength), "0.8") << "only Qwen-Image 2.1 scales by alpha";

  struct Refusal {
    std::string name;
    std::string text;
  };
  const Refusal refusals[] = {
      {"cut.safetensors", "cut is not a LoRA file the image engine can read. It may be an incomplete download."},
      {"dora.safetensors", "dora is a DoRA. The image engine of the Mac reads plain LoRAs only."},
      {"kohya.safetensors",
       "kohya is not in a format Qwen-Image 2.1 8-bit reads on a Mac. It takes LoRAs with lora_A and lora_B keys, "
       "the diffusers and ComfyUI format. Turn this LoRA off or pick another one."},
      {"gone.safetensors", lora_missing_text("gone.safetensors")},
  };
  // The first LoRA of each list is good, so one bad entry refuses the whole list and is not
  // silently skipped.
  for (const Refusal& r : refusals) {
    auto refused = resolve_mflux_loras({{"plain.safetensors", 1.0}, {r.name, 1.0}}, qwen21, "Qwen-Image 2.1 8-bit",
                                       folder);
    ASSERT_FALSE(refused) << r.name;
    EXPECT_EQ(refused.error().message, r.text);
  }
}

TEST_F(MfluxRun, ProgressFollowsTheBarOfTheRunsSteps) {
  engine_.behave({{"download_bar", 3}, {"step_seconds", 0.05}});
  MfluxRunInputs inputs;
  inputs.prompt = "steps";
  inputs.steps = 5u;
  auto result = run("flux2-klein-4b-4bit", inputs);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(state_.step.load(), 5u);
  EXPECT_EQ(state_.total_steps.load(), 5u);
}

TEST_F(MfluxRun, EnginesFailuresComeBackAsTheirSentences) {
  // The exception line of the traceback ends up in the message, after a fixed opening.
  engine_.behave({{"traceback", "ValueError: the mask does not match the image"}});
  MfluxRunInputs inputs;
  inputs.prompt = "x";
  auto result = run("z-image-turbo-4bit", inputs);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "The image engine stopped: ValueError: the mask does not match the image");

  // behave() overwrites standin.json, so the traceback setting from above no longer applies to
  // this run.
  engine_.behave({{"write_image", false}});
  result = run("z-image-turbo-4bit", inputs);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "The image engine finished without writing an image.");
  EXPECT_TRUE(fs::is_empty(core::images_dir())) << "no partial picture is left";

  const ImageModel* model = find_image_model("qwen-image-2512-8bit");
  // Called directly because run() would install the pack first. The engine itself is ready here,
  // so the refusal comes from the missing model.
  auto missing = run_mflux_image(state_, test_support::facts_of(*model), *model->pack(), inputs);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Qwen-Image 2512 8-bit is not installed. Install it in the Model Manager first.");
}

TEST(MfluxRunFolders, AnImagesFolderWithBracesGetsItsPicture) {
  if (!test_support::mflux_standin_here()) GTEST_SKIP() << "python3-tqdm is needed";
  test::TempEnv env;
  // Holds a matched pair, an unmatched "}" and "{", and spaces, so both the brace handling and the
  // passing of the path are put to the test.
  const fs::path data = env.root() / "data {x} }{";
  fs::create_directories(data);
  // Must come before prepare(), which works out the engine folder and builds the venv there.
  env.set("XDG_DATA_HOME", data.string());
  test_support::MfluxEngine engine;
  engine.prepare();
  engine.install("z-image-turbo-4bit");
  ImageRunState state;
  const ImageModel* model = find_image_model("z-image-turbo-4bit");
  MfluxRunInputs inputs;
  inputs.prompt = "braces";
  auto result = run_mflux_image(state, test_support::facts_of(*model), *model->pack(), inputs);
  ASSERT_TRUE(result) << result.error().message;
  const fs::path output = (*result)["output"].get<std::string>();
  EXPECT_EQ(output.parent_path(), data / "velto-ai" / "images");
  EXPECT_TRUE(fs::exists(output)) << "the engine's format pattern led to the gallery's file";
  // Braces are doubled on the command line, as Python format strings need for a literal brace:
  // "{x}" goes out as "{{x}}" and the engine's formatting turns it back into the real folder name.
  EXPECT_EQ(flag_value(engine.last_argv(), "--output").find("{{x}}") != std::string::npos, true);
}

}  // namespace
}  // namespace velto::image
