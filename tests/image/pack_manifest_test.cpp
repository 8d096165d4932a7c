// Pack manifests, their verification and the pack folder conventions.
#include <gtest/gtest.h>

#include <fstream>

#include "core/paths.h"
#include "image/mlx_engine_folders.h"
#include "image/pack_manifest.h"
#include "support/temp_env.h"

namespace velto::image {
namespace {

namespace fs = std::filesystem;

// Covers the JSON manifest of a pack from both ends: text that is written and parsed back, and
// listed sizes compared with files on disk. PackFolder gives each test a new temporary folder,
// which file() and manifest() fill before pack_manifest_ok and pack_mismatches are asked about it.
// The other tests deal with names and paths: user markers, LoRA folders and the cache root of an
// engine.
TEST(PackManifest, WritesOneCompactLine) {
  Manifest manifest{"abc", {{"transformer/a b.safetensors", 5}}};
  EXPECT_EQ(serialize_model_files_manifest(manifest),
            R"({"revision":"abc","files":[{"path":"transformer/a b.safetensors","size":5}]})");
  auto back = parse_pack_manifest(serialize_model_files_manifest(manifest));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->files[0].path, "transformer/a b.safetensors");
}

TEST(PackManifest, ReaderIsTolerantOfLayoutAndStrictOfContent) {
  // The accepted rows show that an array in field order may stand for an object, that keys may
  // come in either order and that unknown keys are passed over. The refused rows cover text after
  // the document, a negative or fractional size, a repeated key, a missing field, and cut-off or
  // empty text.
  const std::pair<const char*, bool> cases[] = {
      {R"({"revision":"r","files":[{"path":"a","size":3}]})", true},
      {"{\"files\" :\t[ [\"a\", 3] ],\r\n \"revision\": \"r\"}\n\n\n", true},
      {R"(["r", [{"size": 3, "path": "a", "sha": "x"}]])", true},
      {R"({"revision":"r","files":[{"path":"a","size":3}],"extra":{"k":1}})", true},
      {R"({"revision":"r","files":[{"path":"a","size":3}]} {"revision":"r"})", false},
      {R"({"revision":"r","files":[{"path":"a","size":3}]}x)", false},
      {R"({"revision":"r","files":[{"path":"a","size":-3}]})", false},
      {R"({"revision":"r","files":[{"path":"a","size":3.5}]})", false},
      {R"({"revision":"r","revision":"s","files":[{"path":"a","size":3}]})", false},
      {R"({"revision":"r","files":[{"path":"a","path":"b","size":3}]})", false},
      {R"({"revision":"r"})", false},
      {R"({"revision":"r","files":[{"path":"a"}]})", false},
      {R"({"revision":"r","files":[{"path":"a","size":3})", false},
      {R"(["r"])", false},
      {"", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(parse_pack_manifest(text).has_value(), ok) << text;
}

class PackFolder : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(folder); }
  void file(const std::string& path, size_t size) {
    fs::create_directories((folder / path).parent_path());
    std::ofstream(folder / path, std::ios::binary) << std::string(size, 'x');
  }
  // Opening the stream truncates the file, so each call replaces the manifest before it.
  void manifest(const std::string& text) { std::ofstream(folder / ".kh-pack.json", std::ios::binary) << text; }
  fs::path folder = test::make_temp_dir("pack");
};

TEST_F(PackFolder, VerifiesBySizesAlone) {
  file("vae/a.safetensors", 4);
  file("model_index.json", 2);
  EXPECT_FALSE(pack_manifest_ok(folder));  // no manifest
  manifest(R"({"revision":"any-old-revision","files":[{"path":"vae/a.safetensors","size":4},{"path":"model_index.json","size":2}]})");
  EXPECT_TRUE(pack_manifest_ok(folder));
  // An empty file list is refused, although no listed file could mismatch.
  manifest(R"({"revision":"r","files":[]})");
  EXPECT_FALSE(pack_manifest_ok(folder));

  // On disk the first file has 4 bytes against 5 listed, the second matches with 2, and "gone"
  // does not exist. The two failures come back in the order of the list.
  const std::vector<core::ManifestFile> files{{"vae/a.safetensors", 5}, {"model_index.json", 2}, {"gone", 1}};
  EXPECT_EQ(pack_mismatches(folder, files), (std::vector<std::string>{"vae/a.safetensors", "gone"}));
  manifest(R"({"revision":"r","files":[{"path":"vae/a.safetensors","size":5}]})");
  EXPECT_FALSE(pack_manifest_ok(folder));
}

TEST_F(PackFolder, UserMarkersAndLoraFolders) {
  std::ofstream(pack_user_marker_path(folder, "qwen-image-2.1-8bit"));
  // What follows the marker prefix is the user's name, so the bare prefix written next yields an
  // empty name, and a file without the prefix is ignored.
  std::ofstream(folder / ".kh-used-by-");
  std::ofstream(folder / "unrelated");
  auto users = list_pack_users(folder);
  // Directory iteration has no fixed order, so the names are sorted before the comparison.
  std::ranges::sort(users);
  EXPECT_EQ(users, (std::vector<std::string>{"", "qwen-image-2.1-8bit"}));
  EXPECT_TRUE(list_pack_users(folder / "missing").empty());

  const fs::path lora = pack_lora_dir(folder, "owner/name");
  EXPECT_EQ(lora, folder / "_loras" / "owner--name");
  fs::create_directories(lora);
  std::ofstream(lora / "l.safetensors") << "abc";
  EXPECT_TRUE(pack_lora_present(folder, "owner/name", "l.safetensors", 3));
  EXPECT_FALSE(pack_lora_present(folder, "owner/name", "l.safetensors", 4));
}

TEST(PackFolders, TheMfluxFolderKeepsItsOwnCaches) {
  test::TempEnv env;
  const fs::path mflux = mlx_engine_dir(MlxEngineKind::kImage);
  // Extra slashes and a "." must not hide that this is the engine's own folder; the result is the
  // plain path.
  EXPECT_EQ(engine_cache_root(mflux.string() + "//./"), mflux);
  EXPECT_EQ(engine_cache_root(mflux), mflux);
  EXPECT_EQ(engine_cache_root("/elsewhere"), fs::path("/elsewhere"));
}

}  // namespace
}  // namespace velto::image
