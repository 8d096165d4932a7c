// Writes in a fresh child process: links planted at every temporary name it
// will use, and writes that fail partway under a file size limit.
#include <gtest/gtest.h>

#include "files/file_tools_fixture.h"
#include "support/child_process.h"

namespace velto::files {
namespace {

using testing::read_file;
using testing::write_file;

nlohmann::json run_probe(const std::vector<std::string>& args) {
  std::vector<std::string> argv{VELTO_FILES_PROBE};
  argv.insert(argv.end(), args.begin(), args.end());
  test::ChildProcess child(argv);
  auto line = child.wait_for_line("{", std::chrono::seconds(20));
  EXPECT_EQ(child.wait_exit(std::chrono::seconds(20)), 0) << child.output();
  if (!line) return nullptr;
  return nlohmann::json::parse(*line, nullptr, false);
}

bool has_temporary_files(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().find(".tmp") != std::string::npos && !entry.is_symlink()) return true;
  }
  return false;
}

TEST(ProbeWrites, PlantedTemporaryLinksAreNeverFollowed) {
  testing::FileToolsFixture f;
  const fs::path secret = f.home / "outside" / "secret.txt";
  write_file(secret, "secret");
  auto answer = run_probe({"plant-and-write", f.ws.string(), "f", "written", secret.string()});
  EXPECT_EQ(answer["status"], "saved") << answer.dump();
  EXPECT_EQ(read_file(f.ws / "f"), "written");
  EXPECT_EQ(read_file(secret), "secret");
}

TEST(ProbeWrites, AFailedWriteKeepsTheOldFile) {
  testing::FileToolsFixture f;
  const std::string old(100, 'o');
  write_file(f.ws / "kept.txt", old);
  auto answer = run_probe({"limited-write", "4096", f.ws.string(), "kept.txt", std::string(10000, 'n')});
  ASSERT_TRUE(answer.contains("error")) << answer.dump();
  EXPECT_TRUE(answer["error"].get<std::string>().starts_with("Write error: ")) << answer.dump();
  EXPECT_EQ(read_file(f.ws / "kept.txt"), old);
  EXPECT_FALSE(has_temporary_files(f.ws));
}

TEST(ProbeWrites, AFailedExportKeepsTheOldExport) {
  testing::FileToolsFixture f;
  const fs::path file = f.home / "export.json";
  write_file(file, "[\"old export\"]");
  auto answer = run_probe({"limited-export", "4096", file.string(), std::string(20000, 'x')});
  ASSERT_TRUE(answer.contains("error")) << answer.dump();
  EXPECT_TRUE(answer["error"].get<std::string>().starts_with("Write failed: ")) << answer.dump();
  EXPECT_EQ(read_file(file), "[\"old export\"]");
  EXPECT_FALSE(has_temporary_files(f.home));
}

}  // namespace
}  // namespace velto::files
