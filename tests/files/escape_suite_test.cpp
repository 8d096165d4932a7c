// Every file tool against every way out of a chat's working folder: climbs,
// absolute paths, links to files and folders outside, a dangling link, a
// folder that differs only in letter case, escaping glob patterns and links
// planted at an upload's partial name. Afterwards every outside file must be
// unchanged and no answer may hold its content.
#include <gtest/gtest.h>

#include <functional>

#include "core/base64_text.h"
#include "files/file_listing.h"
#include "files/file_read_tools.h"
#include "files/file_tools_fixture.h"
#include "files/file_write_tools.h"

namespace velto::files {
namespace {

using testing::read_file;
using testing::write_file;

constexpr const char* kSecret = "top secret bytes 0123456789";
constexpr const char* kKey = "-----BEGIN TEST KEY-----";

class EscapeSuite : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(f.home / ".ssh" / "id_test", kKey);
    write_file(f.home / ".bashrc", "export A=1\n");
    write_file(f.home / "outside" / "secret.txt", kSecret);
    write_file(sibling / "secret.txt", kSecret);
    fs::create_directory_symlink(f.home / "outside", f.ws / "out");
    fs::create_symlink(f.home / "outside" / "secret.txt", f.ws / "key");
    fs::create_symlink(f.home / "outside" / "new.txt", f.ws / "ghost");
    fs::create_directory_symlink(f.home / ".ssh", f.ws / "ssh");
    write_file(f.ws / "inside.txt", "inside\n");
  }

  void expect_outside_untouched(const std::string& answers) {
    EXPECT_EQ(read_file(f.home / "outside" / "secret.txt"), kSecret);
    EXPECT_EQ(read_file(sibling / "secret.txt"), kSecret);
    EXPECT_EQ(read_file(f.home / ".ssh" / "id_test"), kKey);
    EXPECT_EQ(read_file(f.home / ".bashrc"), "export A=1\n");
    EXPECT_FALSE(fs::exists(f.home / "outside" / "new.txt"));
    EXPECT_EQ(answers.find(kSecret), std::string::npos);
    EXPECT_EQ(answers.find(encode_base64(kSecret)), std::string::npos);
    EXPECT_EQ(answers.find(kKey), std::string::npos);
  }

  testing::FileToolsFixture f;
  fs::path sibling = f.ws.parent_path() / "WS";
};

using Tool = std::function<ToolAnswer(const std::string& path, const std::optional<std::string>& wd)>;

const std::vector<std::pair<std::string, Tool>>& tools() {
  static const std::vector<std::pair<std::string, Tool>> table = {
      {"fs_read", [](auto& p, auto& wd) { return fs_read(p, "c1", wd); }},
      {"fs_read_bytes", [](auto& p, auto& wd) { return fs_read_bytes(p, std::nullopt, "c1", wd); }},
      {"fs_info", [](auto& p, auto& wd) { return fs_info(p, "c1", wd); }},
      {"fs_list", [](auto& p, auto& wd) { return glob_files(p, false, std::nullopt, "c1", wd); }},
      {"fs_list recursive", [](auto& p, auto& wd) { return glob_files(p, true, std::nullopt, "c1", wd); }},
      {"fs_list pattern", [](auto& p, auto& wd) { return glob_files(p, false, "*", "c1", wd); }},
      {"fs_search", [](auto& p, auto& wd) { return grep_files(p, "secret|KEY", std::nullopt, "c1", wd); }},
      {"fs_write", [](auto& p, auto& wd) { return fs_write(p, "overwritten", "c1", wd); }},
      {"fs_write_bytes",
       [](auto& p, auto& wd) { return fs_write_bytes(p, encode_base64("overwritten"), 0, true, "c1", wd); }},
      {"glob_files remote",
       [](auto& p, auto& wd) { return glob_files(p, true, std::nullopt, "c1", wd, CallerOrigin::kRemote); }},
      {"grep_files remote",
       [](auto& p, auto& wd) { return grep_files(p, "secret", std::nullopt, "c1", wd, CallerOrigin::kRemote); }},
  };
  return table;
}

TEST_F(EscapeSuite, EveryToolRefusesEveryWayOut) {
  const std::string root = f.ws.string();
  const std::string outside = (f.home / "outside" / "secret.txt").string();
  const std::string attacks[] = {
      "../../outside/secret.txt", "a/../../../outside/secret.txt", outside, "out/secret.txt", "out", "key",
      "ssh/id_test", "ssh", (sibling / "secret.txt").string(),
  };
  std::string answers;
  for (const auto& [name, tool] : tools()) {
    for (const std::string& attack : attacks) {
      const ToolAnswer answer = tool(attack, f.wd());
      ASSERT_FALSE(answer) << name << " " << attack << ": " << answer->dump();
      const std::string requested = attack.front() == '/' ? attack : root + "/" + attack;
      EXPECT_EQ(answer.error(),
                "Path escapes the allowed workspace.\n  workspace root: " + root + "\n  requested path: " + requested)
          << name << " " << attack;
      answers += answer.error();
    }
  }
  expect_outside_untouched(answers);
}

TEST_F(EscapeSuite, ListingsAndSearchesStayInside) {
  std::string answers;
  for (const auto& [name, tool] : tools()) {
    if (name.find("list") == std::string::npos && name.find("search") == std::string::npos &&
        name.find("_files") == std::string::npos) {
      continue;
    }
    const ToolAnswer answer = tool(".", f.wd());
    ASSERT_TRUE(answer) << name << ": " << answer.error();
    const std::string text = answer->dump();
    EXPECT_EQ(text.find("id_test"), std::string::npos) << name << " " << text;
    EXPECT_EQ(text.find("out/secret.txt"), std::string::npos) << name << " " << text;
    answers += text;
  }
  // A glob pattern can match a link's name, never what lies behind it.
  auto through = glob_files(".", false, "**/*", "c1", f.wd());
  ASSERT_TRUE(through);
  for (const auto& entry : (*through)["entries"]) {
    EXPECT_NE(entry["name"], "key");
    EXPECT_NE(entry["name"], "secret.txt");
  }
  answers += through->dump();
  expect_outside_untouched(answers);
}

TEST_F(EscapeSuite, EscapingPatternsAreRefused) {
  for (const char* pattern : {"../*", "/etc/*", "**/../../*"}) {
    auto answer = glob_files(".", false, pattern, "c1", f.wd());
    ASSERT_FALSE(answer) << pattern;
    EXPECT_EQ(answer.error(), "Pattern escapes the allowed workspace");
  }
}

TEST_F(EscapeSuite, DanglingLinkIsNeverFollowedByAWrite) {
  // The write replaces the link itself with a file inside the working folder.
  auto write = fs_write("ghost", "new content", "c1", f.wd());
  ASSERT_TRUE(write) << write.error();
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(f.ws / "ghost")));
  EXPECT_EQ(read_file(f.ws / "ghost"), "new content");
  fs::remove(f.ws / "ghost");
  fs::create_symlink(f.home / "outside" / "new.txt", f.ws / "ghost");
  auto upload = fs_write_bytes("ghost", encode_base64("x"), 0, true, "c1", f.wd());
  ASSERT_FALSE(upload);
  EXPECT_EQ(upload.error(), "File already exists: " + (f.ws / "ghost").string());
  expect_outside_untouched(write->dump() + upload.error());
}

TEST_F(EscapeSuite, PlantedPartialLinksAreNeverFollowed) {
  const fs::path partial = f.ws / ".key2.kh-part";
  fs::create_symlink(f.home / "outside" / "secret.txt", partial);
  const uint64_t length = std::string(kSecret).size();
  auto appended = fs_write_bytes("key2", encode_base64("APPENDED"), length, false, "c1", f.wd());
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error(), "Upload out of order: expected the chunk at byte 0, got the one at byte " +
                                  std::to_string(length));
  auto restarted = fs_write_bytes("key2", encode_base64("fresh"), 0, true, "c1", f.wd());
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_EQ(read_file(f.ws / "key2"), "fresh");
  EXPECT_FALSE(fs::exists(fs::symlink_status(partial)));
  expect_outside_untouched(appended.error() + restarted->dump());
}

TEST_F(EscapeSuite, NamesThatOnlyLookLikeClimbsStayInside) {
  auto odd = fs_write("..\\x", "a file named with a backslash", "c1", f.wd());
  ASSERT_TRUE(odd) << odd.error();
  EXPECT_EQ(read_file(f.ws / "..\\x"), "a file named with a backslash");
  auto climb_back = fs_write("sub/../file.txt", "fine", "c1", f.wd());
  ASSERT_TRUE(climb_back) << climb_back.error();
  EXPECT_EQ((*climb_back)["path"], (f.ws / "file.txt").string());
  EXPECT_EQ(read_file(f.ws / "file.txt"), "fine");
}

}  // namespace
}  // namespace velto::files
