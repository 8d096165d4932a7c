// mlx_generate with the Mac engines on: the common refusals, the MLX image
// server path against the real server program and the diffusers stand-in,
// the mflux path against the mflux stand-in, and progress and cancel by run
// id.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/image_members.h"
#include "core/paths.h"
#include "image/image_catalog.h"
#include "image/mlx_commands.h"
#include "image/mlx_generate.h"
#include "image/mlx_server.h"
#include "image/snapshot_check.h"
#include "mflux_engine_fixture.h"
#include "support/child_process.h"
#include "support/loopback_port.h"
#include "support/temp_env.h"

namespace velto::image {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test_support::flag_value;
using test_support::has_flag;

template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

GenerateArgs prompt_only(std::string prompt) {
  GenerateArgs args;
  args.prompt = std::move(prompt);
  return args;
}

// An HTTP listener on a loopback port that answers 200 {} and writes each
// request's first line and Authorization header into a file.
class RecordingListener {
 public:
  RecordingListener(uint16_t port, const fs::path& log)
      : log_(log),
        child_({"/usr/bin/python3", "-c",
                "import http.server,sys\n"
                "class H(http.server.BaseHTTPRequestHandler):\n"
                "  def do_POST(self):\n"
                "    open(sys.argv[2],'a').write(self.requestline+' | '+str(self.headers.get('Authorization'))+'\\n')\n"
                "    self.send_response(200);self.send_header('Content-Length','2');self.end_headers()\n"
                "    self.wfile.write(b'{}')\n"
                "  def log_message(self,*a): pass\n"
                "s=http.server.HTTPServer(('127.0.0.1',int(sys.argv[1])),H)\n"
                "print('listening',flush=True)\ns.serve_forever()\n",
                std::to_string(port), log.string()}) {
    EXPECT_TRUE(child_.wait_for_line("listening", 10s)) << child_.output();
  }
  std::string requests() const { return read_file(log_); }

 private:
  fs::path log_;
  test::ChildProcess child_;
};

class MlxGenerate : public ::testing::Test {
 protected:
  void SetUp() override {
    app::AppStateInit init;
    init.platform.mac_engines = true;
    state_ = std::make_unique<app::AppState>(std::move(init));
    port_ = test::unused_loopback_port();
  }
  void TearDown() override {
    if (state_) stop_mlx_server(state_->subsystem_runs.mlx_image.server);
  }

  ImageMembers members() {
    ImageMembers m = app::image_members(*state_);
    m.mlx_port = port_;
    return m;
  }

  fs::path staged(const std::string& name) {
    const fs::path file = core::videos_dir() / "start-images" / name;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "png";
    return file;
  }

  test::TempEnv env_;
  std::unique_ptr<app::AppState> state_;
  uint16_t port_ = 0;
};

TEST_F(MlxGenerate, OffMacOsTheCommandRefusesAfterReadingItsArguments) {
  ImageMembers m = members();
  m.platform.mac_engines = false;
  for (std::optional<std::string> model : {std::optional<std::string>(), std::optional<std::string>("nope"),
                                           std::optional<std::string>("qwen-image-2.1-8bit")}) {
    GenerateArgs args = prompt_only("p");
    args.model = model;
    auto answer = mlx_generate(m, args);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, kMlxMacOnlyText);
  }
}

TEST_F(MlxGenerate, CommonRefusalsComeBeforeAnythingLoads) {
  struct Case {
    const char* name;
    std::optional<std::string> model;
    bool music = false;
    bool training = false;
    std::string text;
  };
  const Case cases[] = {
      {"no model means the first entry", std::nullopt, false, false,
       "SD Turbo is not installed. Install it in the Model Manager first."},
      {"an unknown id means the first entry", "no-such-model", false, false,
       "SD Turbo is not installed. Install it in the Model Manager first."},
      {"the enlargement model", "seedvr2-3b", false, false,
       "SeedVR2 3B enhances pictures and makes none from a prompt. Open Enhance Image to use it."},
      {"a track is being made", "sd-turbo", true, false,
       "A track is being made on this Mac. Wait for it to finish, then make the image."},
      {"a character is being trained", "sd-turbo", false, true,
       "A character is being trained on this Mac. Wait for it to finish or stop it, then try again."},
  };
  for (const Case& c : cases) {
    ImageMembers m = members();
    m.music_busy = [&] { return c.music; };
    m.training_in_progress = [&] { return c.training; };
    GenerateArgs args = prompt_only("p");
    args.model = c.model;
    auto answer = mlx_generate(m, args);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error().message, c.text) << c.name;
  }
}

TEST_F(MlxGenerate, TheTrainingSlotCountsAsATrainingInProgress) {
  state_->subsystem_runs.mlx_train.run.child = 4242u;
  auto answer = mlx_generate(members(), prompt_only("p"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message,
            "A character is being trained on this Mac. Wait for it to finish or stop it, then try again.");
  state_->subsystem_runs.mlx_train.run.child.reset();
}

TEST_F(MlxGenerate, AServerModelRefusesEditsAndLorasFirst) {
  GenerateArgs edit = prompt_only("p");
  edit.images = {"/anything.png"};
  auto answer = mlx_generate(members(), edit);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "SD Turbo cannot edit an image. Pick Qwen-Image 2.1 for Edit.");

  GenerateArgs lora = prompt_only("p");
  lora.model = "juggernaut-xl-v9";
  lora.loras = {{"a.safetensors", 1.0}};
  answer = mlx_generate(members(), lora);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message,
            "Juggernaut XL v9 takes no LoRA. Turn the LoRA stack off, or pick one of the quantized MLX models.");
}

// The server path against the real server program and the diffusers stand-in.
class MlxGenerateServer : public MlxGenerate {
 protected:
  void SetUp() override {
    if (!test_support::engine_packages_here()) GTEST_SKIP() << "python3-fastapi, python3-uvicorn and python3-pil are needed";
    MlxGenerate::SetUp();
    engine_ = mlx_image_engine_dir();
    test_support::prepare_ready_engine(engine_);
    site_ = test_support::venv_site_packages(engine_ / "venv");
    // A clean snapshot of SD Turbo: one fp16 UNet.
    const fs::path snapshot = hub_repo_dir("stabilityai/sd-turbo", engine_) / "snapshots" / "abc1234";
    fs::create_directories(snapshot / "unet");
    std::ofstream(snapshot / "model_index.json") << R"({"unet": ["diffusers", "UNet2DConditionModel"]})";
    std::ofstream(snapshot / "unet" / "diffusion_pytorch_model.fp16.safetensors") << std::string(2048, 'w');
    ASSERT_TRUE(image_model_installed(*find_image_model("sd-turbo")));
    auto started = mlx_start(members());
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_TRUE(wait_until([&] { return mlx_server_health(port_, engine_, 500ms).has_value(); }, 30s));
  }
  void behave(const json& behaviour) { std::ofstream(site_ / "diffusers" / "standin.json") << behaviour.dump(); }
  std::vector<json> calls(std::string_view event) {
    std::vector<json> out;
    std::ifstream in(site_ / "diffusers" / "calls.log");
    for (std::string line; std::getline(in, line);) {
      json entry = json::parse(line);
      if (entry["event"] == event) out.push_back(entry);
    }
    return out;
  }

  fs::path engine_;
  fs::path site_;
};

TEST_F(MlxGenerateServer, SdTurboRendersWithItsDefaultsAndTheStoredPicture) {
  auto answer = mlx_generate(members(), prompt_only("a red fox"));
  ASSERT_TRUE(answer) << answer.error().message;
  const auto call = calls("call");
  ASSERT_EQ(call.size(), 1u);
  EXPECT_EQ(call[0]["kwargs"]["num_inference_steps"], 4);
  EXPECT_EQ(call[0]["kwargs"]["width"], 512);
  EXPECT_EQ(call[0]["kwargs"]["height"], 512);
  EXPECT_EQ(calls("load")[0]["kwargs"]["variant"], "fp16");
  const fs::path output = (*answer)["output"].get<std::string>();
  EXPECT_EQ(output.parent_path(), core::images_dir());
  EXPECT_TRUE(output.filename().string().starts_with("mlx-"));
  EXPECT_EQ(read_file(output).substr(1, 3), "PNG");
  EXPECT_EQ((*answer)["guidance"], 0.0);
  EXPECT_EQ((*answer)["model_repo"], "stabilityai/sd-turbo");
  EXPECT_FALSE(server_run_pending(*members().server_runs)) << "the entry is forgotten at the end";
}

TEST_F(MlxGenerateServer, ACancelByRunIdEndsThePictureWithOrWithoutTheStepHook) {
  for (bool hook : {true, false}) {
    SCOPED_TRACE(hook ? "with the step hook" : "without the step hook");
    behave({{"step_seconds", 0.4}, {"no_hook", !hook}});
    const size_t calls_before = calls("call").size();
    GenerateArgs args = prompt_only("slow");
    args.run = "run-" + std::to_string(hook);
    auto running = std::async(std::launch::async, [&] { return mlx_generate(members(), args); });
    ASSERT_TRUE(wait_until([&] { return calls("call").size() > calls_before; }));
    EXPECT_TRUE(server_run_pending(*members().server_runs));
    const json other = mlx_generate_cancel(members(), json{{"run", "someone-else"}});
    EXPECT_EQ(other, json::parse(R"({"ok":true,"stopped":false})"));
    const json cancelled = mlx_generate_cancel(members(), json{{"run", *args.run}});
    EXPECT_EQ(cancelled, json::parse(R"({"ok":true,"stopped":true})"));
    auto answer = running.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, kImageCancelledText);
    EXPECT_FALSE(fs::exists(core::images_dir()) && !fs::is_empty(core::images_dir())) << "no file is written";
  }
}

TEST_F(MlxGenerateServer, APictureWhoseFolderCannotBeMadeIsStillAnswered) {
  fs::create_directories(core::app_config_dir());
  std::ofstream(core::images_dir()) << "a file where the folder belongs";
  ::testing::internal::CaptureStderr();
  auto answer = mlx_generate(members(), prompt_only("p"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_FALSE(answer->contains("output"));
  EXPECT_FALSE((*answer)["image_base64"].get<std::string>().empty());
  EXPECT_NE(err.find("[MLX] could not persist the render (mkdir " + core::images_dir().string() + ": "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("), the gallery entry stays session-only"), std::string::npos) << err;
}

TEST_F(MlxGenerateServer, AnMfluxRunWaitsWhileAServerPictureIsPending) {
  behave({{"step_seconds", 0.3}});
  auto running = std::async(std::launch::async, [&] { return mlx_generate(members(), prompt_only("slow")); });
  ASSERT_TRUE(wait_until([&] { return !calls("call").empty(); }));
  GenerateArgs mflux = prompt_only("p");
  mflux.model = "z-image-turbo-4bit";
  auto refused = mlx_generate(members(), mflux);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The previous image is still finishing. Try again in a moment.");
  EXPECT_TRUE(running.get());
}

// The mflux path through the command: staged inputs, strength, the one job at
// a time, progress and cancel.
class MlxGenerateMflux : public MlxGenerate {
 protected:
  void SetUp() override {
    if (!test_support::mflux_standin_here()) GTEST_SKIP() << "python3-tqdm is needed";
    MlxGenerate::SetUp();
    engine_.prepare();
    engine_.install("qwen-image-2.1-8bit");
    engine_.install("z-image-turbo-4bit");
  }
  GenerateArgs edit_args(std::vector<std::string> images) {
    GenerateArgs args = prompt_only("make it blue");
    args.model = "qwen-image-2.1-8bit";
    args.images = std::move(images);
    return args;
  }

  test_support::MfluxEngine engine_;
};

TEST_F(MlxGenerateMflux, EditInputsMustBeStagedFilesAndAMaskNeedsItsImage) {
  const fs::path inside = staged("a.png");
  const fs::path outside = env_.root() / "elsewhere.png";
  std::ofstream(outside) << "png";
  const fs::path link = core::videos_dir() / "start-images" / "link.png";
  fs::create_symlink(outside, link);

  struct Case {
    const char* name;
    GenerateArgs args;
    std::string text;
  };
  GenerateArgs mask_alone = prompt_only("p");
  mask_alone.model = "qwen-image-2.1-8bit";
  mask_alone.mask = inside.string();
  GenerateArgs bad_mask = edit_args({inside.string()});
  bad_mask.mask = outside.string();
  GenerateArgs zimage_edit = edit_args({inside.string()});
  zimage_edit.model = "z-image-turbo-4bit";
  const Case cases[] = {
      {"outside the folder", edit_args({inside.string(), outside.string()}),
       "The image to edit is no longer on disk. Add it again."},
      {"a link that leads out", edit_args({link.string()}), "The image to edit is no longer on disk. Add it again."},
      {"gone", edit_args({(core::videos_dir() / "start-images" / "gone.png").string()}),
       "The image to edit is no longer on disk. Add it again."},
      {"eleven pictures", edit_args(std::vector<std::string>(11, inside.string())),
       "Qwen-Image 2.1 8-bit takes at most 10 images in one edit."},
      {"a family that does not edit", zimage_edit, "Z-Image Turbo 4-bit cannot edit an image. Pick Qwen-Image 2.1 for Edit."},
      {"a mask without an image", mask_alone, "A mask needs the image it was painted on. Add the image again."},
      {"a mask outside the folder", bad_mask, "The mask is no longer on disk. Paint it again."},
  };
  for (const Case& c : cases) {
    auto answer = mlx_generate(members(), c.args);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error().message, c.text) << c.name;
  }
  EXPECT_TRUE(engine_.calls().empty()) << "nothing was started";
}

TEST_F(MlxGenerateMflux, AStrengthIsRaisedToItsFloorAndOnlyBelowOneApplies) {
  const fs::path image = staged("a.png");
  GenerateArgs weak = edit_args({image.string()});
  weak.strength = 0.01f;
  ASSERT_TRUE(mlx_generate(members(), weak));
  auto argv = engine_.last_argv();
  EXPECT_EQ(flag_value(argv, "--strength"), "0.05");
  EXPECT_EQ(flag_value(argv, "--image-paths"), fs::canonical(image).string());

  GenerateArgs full = edit_args({image.string()});
  full.strength = 1.0f;
  ASSERT_TRUE(mlx_generate(members(), full));
  EXPECT_FALSE(has_flag(engine_.last_argv(), "--strength"));

  GenerateArgs text = prompt_only("no edit");
  text.model = "z-image-turbo-4bit";
  text.strength = 0.5f;
  ASSERT_TRUE(mlx_generate(members(), text));
  EXPECT_FALSE(has_flag(engine_.last_argv(), "--strength")) << "a strength needs an image";
}

TEST_F(MlxGenerateMflux, OneJobAtATimeWithProgressAndCancelByRunId) {
  engine_.behave({{"step_seconds", 0.3}});
  const fs::path requests = env_.root() / "requests.log";
  RecordingListener server(port_, requests);
  auto token = ensure_mlx_server_token(mlx_image_engine_dir());
  ASSERT_TRUE(token);

  GenerateArgs args = prompt_only("slow");
  args.model = "z-image-turbo-4bit";
  args.steps = 20u;
  args.run = "r1";
  auto running = std::async(std::launch::async, [&] { return mlx_generate(members(), args); });
  ASSERT_TRUE(wait_until([&] { return mlx_generate_progress(members())["step"].get<uint32_t>() >= 1; }))
      << mlx_generate_progress(members()).dump();
  const auto progress = mlx_generate_progress(members());
  EXPECT_EQ(progress["running"], true);
  EXPECT_EQ(progress["steps"], 20);

  auto second = mlx_generate(members(), args);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, kImageRunBusyText);

  EXPECT_EQ(mlx_generate_cancel(members(), json{{"run", "r2"}}), json::parse(R"({"ok":true,"stopped":false})"));
  EXPECT_EQ(mlx_generate_cancel(members(), json{{"run", "r1"}}), json::parse(R"({"ok":true,"stopped":true})"));
  auto answer = running.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "The image was not finished because the app stopped the engine.");
  EXPECT_EQ(mlx_generate_progress(members()), json::parse(R"({"running":false,"step":0,"steps":0})"));
  EXPECT_EQ(server.requests().find("/cancel"), std::string::npos) << "no server picture was flagged";

  // A cancel that flags a server picture tells the server, with its token.
  register_server_run(*members().server_runs, std::string("s1"));
  EXPECT_EQ(mlx_generate_cancel(members(), json{{"run", "s1"}}), json::parse(R"({"ok":true,"stopped":true})"));
  EXPECT_NE(server.requests().find("POST /cancel HTTP/1.0 | Bearer " + *token), std::string::npos)
      << server.requests();
  EXPECT_EQ(mlx_generate_cancel(members(), std::nullopt), json::parse(R"({"ok":true,"stopped":true})"))
      << "without a run id every server picture is flagged";
}

}  // namespace
}  // namespace velto::image
