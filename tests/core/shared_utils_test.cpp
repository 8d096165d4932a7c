#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "core/fs_utils.h"
#include "core/manifest_records.h"
#include "core/temp_script.h"
#include "support/temp_env.h"

namespace velto::core {
namespace {

using namespace std::chrono_literals;

class FolderFixture : public ::testing::Test {
 protected:
  void write(const std::filesystem::path& path, size_t bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'a');
  }
  test::TempEnv env_;
};

TEST_F(FolderFixture, DirSizeCountsNestedFilesAndNeverFollowsLinks) {
  auto root = env_.root() / "measure";
  EXPECT_EQ(dir_size(root), 0u);  // missing
  write(root / "a.bin", 10);
  write(root / "sub" / "b.bin", 20);
  write(root / "sub" / "deeper" / "c.bin", 30);
  auto big = env_.root() / "big";
  write(big / "huge.bin", 100000);
  std::filesystem::create_directory_symlink(big, root / "link");
  struct stat link_info {};
  ASSERT_EQ(::lstat((root / "link").c_str(), &link_info), 0);
  EXPECT_EQ(dir_size(root), 60u + static_cast<uint64_t>(link_info.st_size));
}

TEST_F(FolderFixture, TempScriptFolderGoesWithItsHandle) {
  env_.set("TMPDIR", env_.root().string());
  std::filesystem::path folder;
  {
    auto script = write_temp_script("kh-test-", "run.py", "print(1)\n");
    ASSERT_TRUE(script) << script.error().message;
    folder = script->folder();
    EXPECT_EQ(folder.parent_path(), env_.root());
    EXPECT_TRUE(folder.filename().string().starts_with("kh-test-"));
    EXPECT_EQ(folder.filename().string().size(), std::string("kh-test-").size() + 6);
    std::ifstream in(script->file());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "print(1)\n");
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(FolderFixture, TempScriptReportsAFolderThatCannotBeMade) {
  write(env_.root() / "not-a-folder", 1);
  env_.set("TMPDIR", (env_.root() / "not-a-folder").string());
  auto script = write_temp_script("kh-", "a.txt", "x");
  ASSERT_FALSE(script);
  EXPECT_TRUE(script.error().message.starts_with("Create temp dir: ")) << script.error().message;
}

TEST(ManifestRecordsTest, ReadsEachShape) {
  auto object = read_manifest_file(nlohmann::json::parse(R"({"path":"a/b.bin","size":12})"));
  ASSERT_TRUE(object);
  EXPECT_EQ(object->path, "a/b.bin");
  EXPECT_EQ(object->size, 12u);

  auto pair = read_manifest_file(nlohmann::json::parse(R"(["a/b.bin", 12])"));
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->path, "a/b.bin");
  EXPECT_EQ(pair->size, 12u);

  auto single = read_manifest_file(nlohmann::json::parse(R"(["a/b.bin"])"));
  ASSERT_FALSE(single);
  EXPECT_NE(single.error().message.find("struct ManifestFile with 2 elements"), std::string::npos);

  auto build = read_python_build(nlohmann::json::parse(
      R"({"target":"x86_64-unknown-linux-gnu","exe":"python/bin/python3","url":"https://e/p.tgz","size":5,"sha256":"ab"})"));
  ASSERT_TRUE(build);
  EXPECT_EQ(build->file.url, "https://e/p.tgz");

  auto missing = read_file_spec(nlohmann::json::parse(R"({"url":"u","size":1})"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("missing field `sha256`"), std::string::npos);
}

TEST(MachineFactsTest, TotalRamIsKnownOnLinux) { EXPECT_GT(total_ram_bytes(), 0u); }

}  // namespace
}  // namespace velto::core
