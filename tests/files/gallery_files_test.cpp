// Moving gallery entries to the Trash: ComfyUI's renders by name and
// subfolder, the application's own outputs by absolute path.
#include <gtest/gtest.h>

#include <fstream>

#include "core/paths.h"
#include "files/gallery_files.h"
#include "process/child_command.h"
#include "process/child_run.h"
#include "support/temp_env.h"

namespace velto::files::gallery_tests {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& path, const std::string& bytes = "data") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

const nlohmann::json kTrashed = {{"trashed", true}, {"missing", false}};
const nlohmann::json kMissing = {{"trashed", false}, {"missing", true}};

class ComfyGallery : public ::testing::Test {
 protected:
  ComfyGallery() {
    folders.comfyui_path = core::make_shared_guarded(std::optional<std::string>(comfy.string()));
    folders.comfy_output_dir = [](const fs::path& folder) { return folder / "output"; };
  }
  test::TempEnv env;
  fs::path comfy = env.root() / "ComfyUI";
  fs::path output = comfy / "output";
  CloudFolders folders;
};

TEST_F(ComfyGallery, RefusesEverythingButMediaFilesInTheOutputFolder) {
  const std::string refused = "That gallery entry does not name a file in the ComfyUI output folder.";
  put(comfy / "secret.png");
  put(output / "notes.txt");
  put(output / "plain");
  struct Case {
    const char* filename;
    const char* subfolder;
  };
  const Case cases[] = {{"..", ""},          {"../secret.png", ""}, {"a:b.png", ""},  {"a\\b.png", ""},
                        {" a.png", ""},      {"a.png ", ""},        {"", ""},         {"secret.png", ".."},
                        {"secret.png", "/abs"}, {"x.png", "a/../.."}, {"notes.txt", ""}, {"plain", ""},
                        {"x.png", "c:"}};
  for (const auto& c : cases) {
    auto answer = trash_comfy_output(c.filename, c.subfolder, folders);
    ASSERT_FALSE(answer) << c.filename << " in " << c.subfolder;
    EXPECT_EQ(answer.error().message, refused);
  }
  EXPECT_TRUE(fs::exists(comfy / "secret.png"));
  EXPECT_TRUE(fs::exists(output / "notes.txt"));
}

TEST_F(ComfyGallery, MovesMediaFilesAndReportsMissingOnes) {
  put(output / "ANIM.GIF");
  put(output / "day" / "take" / "song.FLAC");
  EXPECT_EQ(trash_comfy_output("ANIM.GIF", "", folders).value(), kTrashed);
  EXPECT_EQ(trash_comfy_output("song.FLAC", "day\\take", folders).value(), kTrashed);
  EXPECT_EQ(trash_comfy_output("song.FLAC", "day\\take", folders).value(), kMissing);
  EXPECT_EQ(trash_comfy_output("gone.png", "", folders).value(), kMissing);
  EXPECT_FALSE(fs::exists(output / "ANIM.GIF"));

  process::ChildCommand list("trash-list");
  auto out = process::wait_child_with_timeout(list, std::chrono::seconds(20));
  ASSERT_TRUE(out.has_value());
  EXPECT_NE(out->find((output / "ANIM.GIF").string()), std::string::npos) << *out;
  EXPECT_NE(out->find((output / "day" / "take" / "song.FLAC").string()), std::string::npos) << *out;
}

TEST_F(ComfyGallery, DiscoversComfyWithoutTheLockAndKeepsAnEarlierAnswer) {
  *folders.comfyui_path->lock() = std::nullopt;
  EXPECT_EQ(trash_comfy_output("a.png", "", folders).value(), kMissing);  // nothing found
  folders.discover_comfyui = [&]() -> std::optional<std::string> {
    // Another command can use the lock while the search runs.
    *folders.comfyui_path->lock() = comfy.string();
    return "/elsewhere";
  };
  put(output / "a.png");
  EXPECT_EQ(trash_comfy_output("a.png", "", folders).value(), kTrashed);
  EXPECT_EQ(*folders.comfyui_path->lock(), comfy.string());
}

class OwnGallery : public ::testing::Test {
 protected:
  nlohmann::json path_args(const fs::path& path) { return {{"path", path.string()}}; }
  test::TempEnv env;
};

TEST_F(OwnGallery, RefusesEverythingButMediaFilesDirectlyInTheOutputFolders) {
  const std::string refused = "That gallery entry does not name a file in Velto AI's output folders.";
  const fs::path images = core::images_dir();
  put(images / "sub" / "a.png");
  put(images / "clip.gif");
  put(images / "song.mp3");
  put(env.root() / "elsewhere.png");
  fs::create_symlink(env.root() / "elsewhere.png", images / "link.png");
  fs::create_directories(images / "folder.png");
  const std::vector<nlohmann::json> cases = {
      {{"path", ""}},
      {{"path", "images/a.png"}},
      {{"path", (images / "." / "clip.png").string()}},
      {{"path", (images / "sub" / ".." / "a.png").string()}},
      {{"path", (images / "sub" / "a.png").string()}},
      {{"path", (images / "clip.gif").string()}},
      {{"path", (images / "song.mp3").string()}},
      {{"path", (env.root() / "elsewhere.png").string()}},
      {{"path", (images / "link.png").string()}},
      {{"path", (images / "folder.png").string()}},
      {{"path", std::string("/a\0b.png", 8)}},
      {{"path", "/"}},
  };
  for (const auto& args : cases) {
    auto answer = mlx_output_trash(args);
    ASSERT_FALSE(answer) << args.dump();
    EXPECT_EQ(answer.error().message, refused) << args.dump();
  }
  EXPECT_TRUE(fs::exists(env.root() / "elsewhere.png"));
  EXPECT_TRUE(fs::is_symlink(images / "link.png"));
  for (const nlohmann::json& args : {nlohmann::json::object(), nlohmann::json{{"path", 5}}, nlohmann::json("x")}) {
    EXPECT_EQ(mlx_output_trash(args).error().message, "missing path") << args.dump();
  }
}

TEST_F(OwnGallery, MovesFilesOfEachFolderEvenWithoutMusic) {
  put(core::images_dir() / "shot.PNG");
  put(core::videos_dir() / "clip.webm");
  ASSERT_FALSE(fs::exists(core::music_dir()));
  EXPECT_EQ(mlx_output_trash(path_args(core::images_dir() / "shot.PNG")).value(), kTrashed);
  EXPECT_EQ(mlx_output_trash(path_args(core::videos_dir() / "clip.webm")).value(), kTrashed);
  EXPECT_EQ(mlx_output_trash(path_args(core::videos_dir() / "clip.webm")).value(), kMissing);
  EXPECT_FALSE(fs::exists(core::images_dir() / "shot.PNG"));
  EXPECT_TRUE(is_output_media_extension("WAV"));
  EXPECT_FALSE(is_output_media_extension("gif"));
  EXPECT_FALSE(is_output_media_extension(std::nullopt));
}

}  // namespace
}  // namespace velto::files::gallery_tests
