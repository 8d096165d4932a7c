// The video, staging and media-reading commands end to end on this machine:
// the real program as a browser host and a page socket speaking the bridge
// protocol. Without the MLX video engine here, the starts are refused before
// their arguments are read, status, progress, cancel, listing and removal
// answer from disk, and uploads are staged under the program's own videos
// folder, where read_media_file reads them back.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "core/base64_text.h"
#include "support/child_process.h"
#include "support/host_address.h"
#include "support/page_socket.h"
#include "support/temp_env.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string kVideoHostLauncher = std::string(VELTO_SOURCE_DIR) + "/tests/support/launch_browser_host.sh";

// Every test gets its own program and its own folders, so files staged by one test are not seen by
// another.
class BrowserVideoCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root);
    velto = std::make_unique<test::ChildProcess>(std::vector<std::string>{kVideoHostLauncher, VELTO_BINARY, root.string()});
    auto address = test::wait_for_address(*velto);
    // After a fatal failure in SetUp, GoogleTest skips the test body but still runs TearDown, so
    // page may be null there while velto is set.
    ASSERT_TRUE(address) << velto->output();
    page = std::make_unique<test::PageSocket>(address->port, address->secret);
  }
  void TearDown() override {
    // The socket is closed first, while the program is still there to see it go.
    page.reset();
    if (velto) {
      velto->signal(SIGTERM);
      velto->wait_exit(10s);
      if (HasFailure()) ADD_FAILURE() << "program output:\n" << velto->output();
    }
  }

  // The reply without its id and type: {"ok": value} or {"err": text}.
  json answer(const std::string& command, const json& args) {
    json reply = page->call(command, args);
    // The id belongs to the single call. With it gone, whole replies can be compared with a
    // literal, or with each other as the repeated upload below does.
    reply.erase("id");
    reply.erase("t");
    return reply;
  }

  // The host's videos folder, as the launcher's XDG_DATA_HOME places it.
  fs::path videos() const { return root / "data" / "velto-ai" / "videos"; }

  test::TempEnv env;
  // Initialized from env, so it must stay declared after it: members are initialized in
  // declaration order.
  fs::path root = env.root() / "host";
  std::unique_ptr<test::ChildProcess> velto;
  std::unique_ptr<test::PageSocket> page;
};

TEST_F(BrowserVideoCommands, StartsAreRefusedAndTheRestAnswerTheIdleState) {
  const std::string refusal = "MLX video is Apple Silicon only. Use the ComfyUI backend on this OS.";
  for (const char* name : {"video_install_mlx", "video_install_model", "video_generate"}) {
    // Null and a filled object must get the same refusal. A command that read its arguments first
    // would be likely to answer the two differently.
    for (const json& args : {json(nullptr), json{{"id", "ltx-2.3-q4"}, {"part", "talking"}}}) {
      EXPECT_EQ(answer(name, {{"args", args}}), (json{{"err", refusal}})) << name << " " << args.dump();
    }
  }
  for (const char* name : {"video_install_mlx_status", "video_install_model_status"}) {
    EXPECT_EQ(answer(name, {{"args", nullptr}})["ok"]["status"], "idle") << name;
  }
  EXPECT_EQ(answer("video_cancel_model_install", {{"args", nullptr}}),
            (json{{"ok", {{"ok", true}, {"cancelled", false}}}}));
  EXPECT_EQ(answer("video_progress", {{"args", nullptr}}),
            (json{{"ok", {{"running", false}, {"status", "idle"}, {"logs", json::array()}, {"error", nullptr}}}}));
  EXPECT_EQ(answer("video_cancel", {{"args", nullptr}}), (json{{"ok", {{"ok", true}, {"was_running", false}}}}));

  const json status = answer("video_status", {{"args", nullptr}})["ok"];
  for (const char* key : {"available", "appleSilicon", "running", "mlxInstalled", "ltx2MlxInstalled", "motionInstalled"}) {
    EXPECT_EQ(status[key], false) << key << " " << status.dump();
  }
  EXPECT_EQ(status["installedModels"], json::array());
  EXPECT_EQ(status["outputsRoot"], videos().string());

  const json models = answer("video_list_models", {{"args", nullptr}})["ok"];
  ASSERT_TRUE(models.is_array()) << models.dump();
  // An empty list would let the loop below pass without checking anything, and models[0] would
  // have nothing to read.
  ASSERT_FALSE(models.empty());
  for (const auto& row : models) EXPECT_EQ(row["installed"], false) << row["id"];
  const std::string id = models[0]["id"];
  EXPECT_EQ(answer("video_delete_model", {{"args", {{"id", id}}}}), (json{{"err", id + " is not installed"}}));
  // This id is answered differently from the listed model above: removing it succeeds even though
  // nothing is installed, as motionInstalled was false in the status.
  EXPECT_EQ(answer("video_delete_model", {{"args", {{"id", "ltx-2.3-motion-control"}}}}),
            (json{{"ok", {{"ok", true}, {"id", "ltx-2.3-motion-control"}}}}));
  // A null "args" was accepted above, but a call without the key is refused. The two are not the
  // same to the command.
  EXPECT_EQ(answer("video_status", json::object()),
            (json{{"err", "invalid args `args` for command `video_status`: command video_status missing required key args"}}));
}

TEST_F(BrowserVideoCommands, StagedUploadsAreReadBackAndNothingElseIs) {
  // The eight bytes are the PNG signature, with the length given explicitly. What follows is plain
  // text, so staging must accept the upload by its opening bytes without decoding a picture. The
  // upload carries no file name either, so the .png extension checked below can only come from the
  // content.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "a tiny start image";
  const json staged = answer("video_stage_start_image", {{"args", {{"data", files::encode_base64(png)}}}});
  ASSERT_TRUE(staged.contains("ok")) << staged.dump();
  const fs::path path = staged["ok"]["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), videos() / "start-images");
  EXPECT_EQ(path.extension(), ".png");
  // The same bytes again name the same file.
  EXPECT_EQ(answer("video_stage_start_image", {{"args", {{"data", files::encode_base64(png)}}}}), staged);
  // The file comes back as base64 of the same bytes that were staged.
  EXPECT_EQ(answer("read_media_file", {{"path", path.string()}}), (json{{"ok", files::encode_base64(png)}}));

  // "ID3" is the tag that opens many MP3 files. As with the image, the rest is not real media.
  const json voice = answer("video_stage_voice", {{"args", {{"data", files::encode_base64("ID3 a voice clip")}}}});
  ASSERT_TRUE(voice.contains("ok")) << voice.dump();
  EXPECT_EQ(fs::path(voice["ok"]["path"].get<std::string>()).parent_path(), videos() / "voices");

  struct Refusal {
    const char* command;
    json args;
    std::string text;
  };
  // The first row sends the PNG that was accepted as a start image, so it is refused for its
  // content and not its encoding. The last row leaves out the data field, and its text names the
  // command and the field.
  const Refusal refusals[] = {
      {"video_stage_voice", {{"args", {{"data", files::encode_base64(png)}}}},
       "The voice is not a WAV, MP3, M4A, AIFF, FLAC or OGG file."},
      {"video_stage_motion_video", {{"args", {{"data", "QR=="}}}}, "The motion video could not be read."},
      {"video_stage_start_image", {{"args", json::object()}}, "video_stage_start_image: data is missing"},
  };
  for (const Refusal& r : refusals) EXPECT_EQ(answer(r.command, r.args), (json{{"err", r.text}})) << r.command;

  const fs::path outside = env.root() / "outside.txt";
  // The temporary stream is destroyed at the end of this statement, so the file is complete before
  // the program is asked for it. It has to exist: the refusal is then about where it lies, not
  // about a missing file.
  std::ofstream(outside) << "not media";
  // The refusal names the resolved path, hence canonical() in the expected text.
  EXPECT_EQ(answer("read_media_file", {{"path", outside.string()}}),
            (json{{"err", "read_media_file: path escapes the allowed media directories: " +
                              fs::canonical(outside).string()}}));
  // Inside the allowed folder, so this gets the system's not-found error (2 is ENOENT) and not the
  // refusal above.
  const fs::path missing = videos() / "missing.mp4";
  EXPECT_EQ(answer("read_media_file", {{"path", missing.string()}}),
            (json{{"err", "read_media_file: " + missing.string() + ": No such file or directory (os error 2)"}}));
}

}  // namespace
}  // namespace velto
