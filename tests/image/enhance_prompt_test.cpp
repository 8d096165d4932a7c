// mlx_enhance_prompt with the Mac engines on, running the real enhancer
// program on the mlx.core and mlx_vlm stand-ins in a venv of Debian's
// python3: the refusals in their order, the request on standard input, the
// edit pictures scaled down in the child, the answer file read and deleted,
// the endings without an answer, a time limit and a cancel by run id.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/image_members.h"
#include "core/paths.h"
#include "image/enhance_prompt.h"
#include "image/enhancer_catalogue.h"
#include "image/mlx_engine_folders.h"
#include "image/mlx_generate.h"
#include "image/pack_manifest.h"
#include "image/server_runs.h"
#include "mlx_engine_fixture.h"
#include "python/engine_envs.h"
#include "support/loopback_port.h"
#include "support/temp_env.h"

namespace velto::image {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kT2i = "qwen-image-2.1-pe-t2i-4bit";
constexpr const char* kI2i = "qwen-image-2.1-pe-i2i-4bit";

// A PNG header of the given size: all the image stand-in reads.
void write_png_head(const fs::path& path, uint32_t width, uint32_t height) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  // The length is given because the text contains zero bytes: 8 bytes of signature, 4 for the
  // chunk length 13 and 4 for IHDR make 16.
  out.write("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (uint32_t value : {width, height}) {
    // PNG stores numbers with the highest byte first, so a width of 640 is written as 00 00 02 80.
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    out.write(bytes, 4);
  }
}

class EnhancePrompt : public ::testing::Test {
 protected:
  void SetUp() override {
    app::AppStateInit init;
    // Set before the state is built, because init is moved into it on the next line.
    init.platform.mac_engines = true;
    state_ = std::make_unique<app::AppState>(std::move(init));
    // The video engine's environment with the two stand-in packages.
    const fs::path venv = python::video_venv_dir();
    fs::create_directories(venv.parent_path());
    // Pip is left out of the environment, as the packages are copied in by hand below.
    ASSERT_EQ(std::system(("/usr/bin/python3 -m venv --without-pip '" + venv.string() + "'").c_str()), 0);
    site_ = test_support::venv_site_packages(venv);
    for (const char* package : {"mlx", "mlx_vlm"}) {
      fs::copy(fs::path(VELTO_SOURCE_DIR) / "tests/standins/mlx_vlm" / package, site_ / package,
               fs::copy_options::recursive);
    }
    // Copied files alone carry no version. This metadata folder makes the package look installed,
    // as version 0.6.3.
    fs::create_directories(site_ / "mlx_vlm-0.6.3.dist-info");
    std::ofstream(site_ / "mlx_vlm-0.6.3.dist-info/METADATA") << "Name: mlx-vlm\nVersion: 0.6.3\n";
    for (const char* id : {kT2i, kI2i}) install(id);
    // Two short, different texts, so a test can tell from the recorded messages which system
    // prompt was used.
    prompts_ = {"T2I SYSTEM", "I2I SYSTEM"};
  }

  // Makes a pack that counts as installed: the manifest lists one file of 2 bytes, "{}" has that
  // size, and the user marker names the model. The last line checks the fixture itself, so a
  // change in the installed test fails here and not in some later request.
  void install(const std::string& id) {
    const fs::path folder = engine_ / id;
    fs::create_directories(folder / "4bit");
    std::ofstream(folder / "4bit/config.json") << "{}";
    std::ofstream(folder / ".kh-pack.json") << R"({"revision":"r","files":[{"path":"4bit/config.json","size":2}]})";
    std::ofstream(pack_user_marker_path(folder, id)).close();
    ASSERT_TRUE(enhancer_installed(id, engine_)) << id;
  }

  // Builds a new value for each call, so a test can change a member for one request without
  // touching the next. The server runs are reached through a pointer into shared state, so a run
  // registered through one value is seen by the others.
  ImageMembers members() {
    ImageMembers m = app::image_members(*state_);
    m.mlx_port = port_;
    return m;
  }
  // The fixed seed lets a test find it again in the recorded generate call.
  EnhanceArgs args(const std::string& model, const std::string& prompt, std::vector<std::string> images = {}) {
    EnhanceArgs a;
    a.model = model;
    a.prompt = prompt;
    a.images = std::move(images);
    a.seed = 42;
    return a;
  }
  core::Result<json> enhance(const EnhanceArgs& a, std::chrono::milliseconds limit = 120s) {
    EnhanceOptions options;
    // The options point at the fixture's prompts, so a prompt that a test removes is missing from
    // its later requests too.
    options.prompts = &prompts_;
    options.limit = limit;
    return enhance_prompt(members(), a, options);
  }
  // A success is turned into text as well, so an unexpected answer appears in the failed
  // comparison.
  std::string error_of(const EnhanceArgs& a) {
    auto result = enhance(a);
    return result ? "succeeded: " + result->dump() : result.error().message;
  }
  void behave(const json& behaviour) { std::ofstream(site_ / "mlx_vlm/standin.json") << behaviour.dump(); }
  // The log holds one JSON object per line and grows over the whole test, so a later request's
  // calls come after the earlier ones. Without a log the result is empty.
  std::vector<json> calls(const std::string& function) const {
    std::vector<json> out;
    std::ifstream in(site_ / "mlx_vlm/calls.log");
    for (std::string line; std::getline(in, line);) {
      json call = json::parse(line);
      if (call["function"] == function) out.push_back(call);
    }
    return out;
  }
  bool answer_files_left() const {
    std::error_code ec;
    // With the error code, a cache folder that does not exist means no files and raises no
    // exception.
    for (const auto& entry : fs::directory_iterator(engine_cache_root(engine_), ec)) {
      if (entry.path().filename().string().starts_with("enhancer-")) return true;
    }
    return false;
  }
  // The picture goes into the start images folder, because an existing file elsewhere is refused
  // as if it were gone.
  fs::path staged(const std::string& name, uint32_t width = 640, uint32_t height = 480) {
    const fs::path file = core::start_images_dir() / name;
    write_png_head(file, width, height);
    return file;
  }

  // env_ stays first, so it is in place before engine_ is asked for and is taken down after
  // state_.
  test::TempEnv env_;
  std::unique_ptr<app::AppState> state_;
  uint16_t port_ = test::unused_loopback_port();
  fs::path engine_ = mlx_engine_dir(MlxEngineKind::kImage);
  fs::path site_;
  EnhancerPrompts prompts_;
};

TEST_F(EnhancePrompt, OffMacOsEveryReadRequestAnswersTheMacOnlyText) {
  ImageMembers m = members();
  m.platform.mac_engines = false;
  // The id is unknown and the prompt is blank, and either would be refused by itself, so this text
  // shows that the platform is checked before both.
  EXPECT_EQ(enhance_prompt(m, args("no-such-id", "   ")).error().message, "The MLX image engine runs on macOS only.");
}

TEST_F(EnhancePrompt, RefusalsComeInTheirOrderBeforeAnythingRuns) {
  const std::string outside = (env_.root() / "elsewhere.png").string();
  write_png_head(outside, 10, 10);
  // The link lies in the permitted folder but leads out of it. Its refusal shows that the target
  // counts and not the place of the link.
  const fs::path link = core::start_images_dir() / "leads-out.png";
  fs::create_directories(link.parent_path());
  fs::create_symlink(outside, link);
  // One path repeated 11 times: repeats count towards the limit of 10.
  const std::vector<std::string> eleven(11, staged("a.png").string());

  const struct {
    EnhanceArgs args;
    std::string text;
  } cases[] = {
      {args("qwen-image-2.1-4bit", "a cat"), "unknown prompt enhancer: qwen-image-2.1-4bit"},
      {args(kT2i, " \t\n "), "There is no prompt to rewrite."},
      {args(kI2i, "make it blue"), "The edit prompt enhancer needs the image to edit. Add it again."},
      {args(kI2i, "make it blue", eleven), "The edit prompt enhancer reads at most 10 images."},
      {args(kI2i, "make it blue", {outside}), "The image to edit is no longer on disk. Add it again."},
      {args(kI2i, "make it blue", {link.string()}), "The image to edit is no longer on disk. Add it again."},
      {args(kI2i, "make it blue", {(core::start_images_dir() / "gone.png").string()}),
       "The image to edit is no longer on disk. Add it again."},
      {args(kT2i, "a cat", {staged("b.png").string()}), "The prompt enhancer for a new picture reads no images."},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.args), c.text) << c.args.model << " / " << c.args.prompt;

  // A blank prompt is refused before the installed test.
  fs::remove(pack_user_marker_path(engine_ / kT2i, kT2i));
  // Two faults at once, a blank prompt and a pack without its marker, show which test comes first.
  // The next request has a real prompt and so reaches the installed test.
  EXPECT_EQ(error_of(args(kT2i, "   ")), "There is no prompt to rewrite.");
  EXPECT_EQ(error_of(args(kT2i, "a cat")),
            "Qwen-Image 2.1 Prompt Enhancer 4-bit is not installed. Install it in the Model Manager first.");

  // The marker is put back because the requests below must get past the installed test.
  std::ofstream(pack_user_marker_path(engine_ / kT2i, kT2i)).close();
  prompts_.i2i.reset();  // only the edit mode loses its prompt
  EXPECT_EQ(error_of(args(kI2i, "make it blue", {staged("c.png").string()})),
            "The system prompt of the prompt enhancer is missing from this build.");

  ImageMembers training = members();
  // Changes this one value; the requests after it use new members and are not held up by training.
  training.training_in_progress = [] { return true; };
  EnhanceOptions options;
  options.prompts = &prompts_;
  EXPECT_EQ(enhance_prompt(training, args(kT2i, "a cat"), options).error().message,
            "A character is being trained on this Mac. Wait for it to finish or stop it, then try again.");

  const auto ticket = register_server_run(*members().server_runs, std::nullopt);
  EXPECT_EQ(error_of(args(kT2i, "a cat")), "The previous image is still finishing. Try again in a moment.");
  // Without this the next request would be refused with the same text and never reach the check of
  // the image run.
  forget_server_run(*members().server_runs, ticket);
  {
    // Claims the run state directly under another id, so the request finds the engine busy without
    // a second child process.
    auto held = claim_image_run(state_->subsystem_runs.mlx_image.run, std::string("another"));
    EXPECT_EQ(error_of(args(kT2i, "a cat")), "An image is already being generated on this Mac. Wait for it to finish.");
  }
  // None of the refusals above got as far as loading a model.
  EXPECT_TRUE(calls("load").empty());
}

TEST_F(EnhancePrompt, ANewPictureRequestReachesTheModelAndItsAnswerFileIsDeleted) {
  behave({{"answer", "A tabby cat asleep on a sunlit windowsill, \u00e9t\u00e9."}});
  // The blanks around the prompt are deliberate: the recorded user message below still has them,
  // so a prompt is tested for being blank but not trimmed.
  auto a = args(kT2i, "  a cat  ");
  a.run = "r1";
  auto result = enhance(a);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, (json{{"text", "A tabby cat asleep on a sunlit windowsill, \u00e9t\u00e9."}, {"mode", kT2i}}));
  EXPECT_FALSE(answer_files_left());
  // The run is released with the answer, so a following request is not refused as busy.
  EXPECT_FALSE(image_run_in_progress(state_->subsystem_runs.mlx_image.run));

  ASSERT_EQ(calls("load").size(), 1u);
  // The library is given the 4bit folder inside the pack, not the pack folder.
  EXPECT_EQ(calls("load")[0]["path"], (engine_ / kT2i / "4bit").string());
  const json templated = calls("apply_chat_template").at(0);
  EXPECT_EQ(templated["messages"], json::parse(R"([{"role":"system","content":"T2I SYSTEM"},
                                                  {"role":"user","content":"  a cat  "}])"));
  EXPECT_EQ(templated["num_images"], 0);
  EXPECT_EQ(templated["kwargs"]["enable_thinking"], true);
  const json generated = calls("generate").at(0);
  // The seed is recorded apart from the keyword arguments, which are compared as a whole below, so
  // an added or dropped setting fails too.
  EXPECT_EQ(generated["seed"], 42);
  EXPECT_EQ(generated["image_sizes"], json::array());
  EXPECT_EQ(generated["kwargs"], json::parse(R"({"max_tokens":4096,"enable_thinking":true,"temperature":1.0,
      "top_p":0.95,"top_k":20,"min_p":0.0,"repetition_penalty":1.0,"presence_penalty":1.5,
      "presence_context_size":4096})"));
}

TEST_F(EnhancePrompt, EditPicturesAreScaledDownToAMegapixelInTheChild) {
  auto result = enhance(args(kI2i, "make it blue", {staged("big.png", 2000, 2000).string(),
                                                    staged("small.png", 500, 300).string()}));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ((*result)["mode"], kI2i);
  const json generated = calls("generate").at(0);
  // 2000 x 2000 is 4,000,000 pixels, above 1024 x 1024 = 1,048,576, and is scaled down to that
  // square. 500 x 300 is 150,000 pixels and keeps its size.
  EXPECT_EQ(generated["image_sizes"], json::parse("[[1024,1024],[500,300]]"));
  // The edit mode uses 0.0 where a new picture uses 1.5, so the two modes do not share their
  // sampling settings.
  EXPECT_EQ(generated["kwargs"]["presence_penalty"], 0.0);
  EXPECT_EQ(calls("apply_chat_template").at(0)["num_images"], 2);
  EXPECT_EQ(calls("apply_chat_template").at(0)["messages"][0]["content"], "I2I SYSTEM");
}

TEST_F(EnhancePrompt, EndingsWithoutAnAnswer) {
  const struct {
    json behaviour;
    std::string text;
  } cases[] = {
      {{{"no_text", true}}, "The prompt enhancer finished without an answer."},
      {{{"crash", "the model ran out of memory"}},
       "The prompt enhancer stopped: RuntimeError: the model ran out of memory"},
      {{{"exit_code", 3}}, "The prompt enhancer stopped with exit code 3 and no message."},
  };
  // The cases differ in how the child ends: normally without text, with a Python exception whose
  // last line is passed on, or with a bare exit code. The answer file has to be gone after each of
  // them.
  for (const auto& c : cases) {
    behave(c.behaviour);
    EXPECT_EQ(error_of(args(kT2i, "a cat")), c.text) << c.behaviour.dump();
    EXPECT_FALSE(answer_files_left());
  }
  // The child runs offline: a model folder gone from disk ends with the
  // library's own last line.
  behave(json::object());
  fs::rename(engine_ / kT2i / "4bit", engine_ / kT2i / "elsewhere");
  // The manifest follows the renamed folder, so the pack still counts as installed. Otherwise the
  // request would be refused before the child starts, and the library's own error would not be
  // seen.
  std::ofstream(engine_ / kT2i / ".kh-pack.json") << R"({"revision":"r","files":[{"path":"elsewhere/config.json","size":2}]})";
  EXPECT_EQ(error_of(args(kT2i, "a cat")),
            "The prompt enhancer stopped: FileNotFoundError: No model found at " + (engine_ / kT2i / "4bit").string());
}

TEST_F(EnhancePrompt, ALimitAndACancelByRunIdStopTheChild) {
  behave({{"sleep_seconds", 60}});
  // The child sleeps for 60 seconds, so the limit of 1.5 seconds ends it. The message speaks of 15
  // minutes whatever limit was passed.
  auto slow = enhance(args(kT2i, "a cat"), 1500ms);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message, "The prompt enhancer did not finish within 15 minutes and was stopped.");

  auto a = args(kT2i, "a cat");
  a.run = "enhance-7";
  // enhance() blocks until its child ends, so it runs on another thread while this one cancels.
  // The lambda refers to a, which therefore must live until running.get() has returned.
  auto running = std::async(std::launch::async, [&] { return enhance(a); });
  ImageRunState& run = state_->subsystem_runs.mlx_image.run;
  // The log already holds the generate call of the request that ran out of time, so the second
  // entry tells that this one is inside the model.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (calls("generate").size() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  // The foreign id is tried first, while the child is still running, to show that it stops
  // nothing. The matching id then ends the request.
  EXPECT_EQ(mlx_generate_cancel(members(), json{{"run", "other"}})["stopped"], false);
  EXPECT_EQ(mlx_generate_cancel(members(), json{{"run", "enhance-7"}})["stopped"], true);
  auto stopped = running.get();
  ASSERT_FALSE(stopped);
  // A cancel has its own text, distinct from that of the time limit, though both stop the child.
  EXPECT_EQ(stopped.error().message, "The prompt was not rewritten because the app stopped the enhancer.");
  EXPECT_FALSE(answer_files_left());
  // A cancelled request must release the run state too, or the next picture or prompt would be
  // refused as busy.
  EXPECT_FALSE(image_run_in_progress(run));
}

}  // namespace
}  // namespace velto::image
