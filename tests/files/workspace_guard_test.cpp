#include <gtest/gtest.h>

#include "core/chat_folder.h"
#include "files/file_tools_fixture.h"

namespace velto::files {
namespace {

using testing::FileToolsFixture;
using testing::write_file;

std::string escape_text(const std::string& root, const std::string& path) {
  return "Path escapes the allowed workspace.\n  workspace root: " + root + "\n  requested path: " + path;
}

TEST(WorkspaceGuard, ChatWorkingFolder) {
  test::TempEnv env;
  const fs::path agent = core::agent_workspace_dir();
  EXPECT_EQ(chat_working_dir("x", std::string("   ")), agent / "x");
  EXPECT_EQ(chat_working_dir("x", std::string("  /srv/Proj \t")), fs::path("/srv/Proj"));
  EXPECT_EQ(chat_working_dir(std::nullopt, std::nullopt), agent / "default");
}

TEST(WorkspaceGuard, ResolvesTheExistingPrefix) {
  FileToolsFixture f;
  fs::create_directories(f.home / "real" / "sub");
  fs::create_directory_symlink(f.home / "real", f.ws / "link");
  fs::create_symlink(f.home / "nowhere", f.ws / "dangling");
  EXPECT_EQ(resolve_existing_prefix(f.ws / "link" / "sub" / "new" / "f.txt"),
            f.home / "real" / "sub" / "new" / "f.txt");
  // A dangling link counts as missing: the walk goes one level up.
  EXPECT_EQ(resolve_existing_prefix(f.ws / "dangling"), f.ws / "dangling");
  EXPECT_EQ(resolve_existing_prefix("relative/none"), fs::path("relative/none"));
}

TEST(WorkspaceGuard, InsideTheWorkspace) {
  FileToolsFixture f;
  const std::string root = f.ws.string();
  fs::create_directory_symlink(f.home, f.ws / "up");
  EXPECT_EQ(ensure_inside_workspace(f.ws, f.ws / "new" / "file.txt").value(), f.ws / "new" / "file.txt");
  EXPECT_EQ(ensure_inside_workspace(f.ws, root + "/sub/../file.txt").value(), f.ws / "file.txt");
  const std::string refused[] = {root + "/../x", root + "/up/f", f.ws.parent_path().string() + "/WS/x",
                                 root + "x/y"};
  for (const std::string& path : refused) {
    auto result = ensure_inside_workspace(f.ws, path);
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error().message, escape_text(root, path));
  }
}

TEST(WorkspaceGuard, RootItselfIsNoFile) {
  auto refused = refuse_root_as_file("/srv/ws/", "/srv/ws/./");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Not a file: /srv/ws is the workspace root itself \u2014 a write needs a file INSIDE the workspace");
  EXPECT_TRUE(refuse_root_as_file("/srv/ws", "/srv/ws/a"));
}

TEST(WorkspaceGuard, WorkingFolderOverrides) {
  FileToolsFixture f;
  const fs::path file = workspace_roots_path();
  write_file(file, R"(["/", "/srv/ws"])");
  reset_picked_workspace_roots_for_tests();
  const std::string unpicked =
      "Not an allowed workspace folder (only a folder you chose in Velto AI's folder picker can be a "
      "workspace, pick it again to allow it): ";
  struct Case {
    std::string path;
    std::optional<std::string> refusal;  // nothing: allowed
  };
  const Case cases[] = {
      {(core::agent_workspace_dir() / "never-picked").string(), std::nullopt},
      {"/srv/ws/sub/..//sub", std::nullopt},
      {"/srv/ws", std::nullopt},
      {"/srv/other", unpicked + "/srv/other"},
      {"/srv/WS", unpicked + "/srv/WS"},
      {"/srv/WS/x", unpicked + "/srv/WS/x"},
      {"/", std::string("Not an allowed workspace folder (a drive or filesystem root is not a workspace): /")},
  };
  for (const Case& c : cases) {
    auto result = check_workspace_override(c.path);
    if (!c.refusal) {
      EXPECT_TRUE(result) << c.path << ": " << (result ? "" : result.error().message);
    } else {
      ASSERT_FALSE(result) << c.path;
      EXPECT_EQ(result.error().message, *c.refusal);
    }
  }
}

TEST(WorkspaceGuard, MalformedRootsFileAdmitsOnlyTheAgentWorkspace) {
  FileToolsFixture f;
  write_file(workspace_roots_path(), R"(["/srv/ws", 1])");
  reset_picked_workspace_roots_for_tests();
  EXPECT_FALSE(check_workspace_override("/srv/ws"));
  EXPECT_TRUE(check_workspace_override(f.ws));
}

}  // namespace
}  // namespace velto::files
