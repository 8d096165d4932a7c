#include <gtest/gtest.h>

#include <fcntl.h>

#include "core/chat_folder.h"
#include "files/file_read_tools.h"
#include "files/file_tools_fixture.h"
#include "files/file_write_tools.h"
#include "files/guarded_open.h"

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

TEST(WorkspaceGuard, WorkingFoldersAreJudgedWhereTheirLinksLead) {
  FileToolsFixture f;
  const fs::path agent = core::agent_workspace_dir();
  write_file(f.home / ".ssh" / "id_test", "PRIVATE KEY");
  write_file(f.home / "picked" / "notes.txt", "picked notes");
  write_file(f.home / "elsewhere" / "notes.txt", "elsewhere");
  ASSERT_TRUE(add_picked_workspace_root(f.home / "picked"));
  fs::create_directories(agent / "inner");
  fs::create_directory_symlink(f.home / ".ssh", agent / "to-ssh");
  fs::create_directory_symlink("..", agent / "to-parent");
  fs::create_directory_symlink(f.home / "elsewhere", agent / "to-elsewhere");
  fs::create_directory_symlink(agent / "chain2", agent / "chain1");
  fs::create_directory_symlink("to-ssh", agent / "chain2");
  fs::create_directory_symlink(agent / "inner", agent / "to-inner");
  fs::create_directory_symlink(f.home / "picked", agent / "to-picked");
  fs::create_directory_symlink(f.home / "nowhere", agent / "dangling");
  const std::string unpicked =
      "Not an allowed workspace folder (only a folder you chose in Velto AI's folder picker can be a "
      "workspace, pick it again to allow it): ";
  const std::string credential = "Not an allowed workspace folder (system or credential directory): ";
  struct Case {
    std::string name;  // below the agent workspace
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"to-ssh", credential + (f.home / ".ssh").string()},
      {"to-ssh/sub", credential + (f.home / ".ssh" / "sub").string()},
      {"to-parent", "Not an allowed workspace folder (a home or mount container is not a workspace): " +
                        f.home.string()},
      {"to-elsewhere", unpicked + (agent / "to-elsewhere").string()},
      {"chain1", credential + (f.home / ".ssh").string()},
      {"chain1/deeper", credential + (f.home / ".ssh" / "deeper").string()},
      {"dangling", "Not an allowed workspace folder (a link on the way leads nowhere): " + (agent / "dangling").string()},
      {"to-inner", std::nullopt},
      {"to-inner/new", std::nullopt},
      {"to-picked", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = (agent / c.name).string();
    auto checked = check_workspace_override(folder);
    // The tools judge a working folder the same way at every call.
    auto read = fs_read("notes.txt", "c1", folder);
    auto key = fs_read("id_test", "c1", folder);
    if (!c.refusal) {
      EXPECT_TRUE(checked) << checked.error().message;
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message, *c.refusal);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), *c.refusal);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().find("PRIVATE KEY"), std::string::npos);
    EXPECT_FALSE(fs_write("planted.txt", "x", "c1", folder));
  }
  EXPECT_EQ(fs_read("notes.txt", "c1", (agent / "to-picked").string()).value()["content"], "picked notes");
  EXPECT_FALSE(fs::exists(f.home / ".ssh" / "planted.txt"));
  EXPECT_FALSE(fs::exists(f.home / "elsewhere" / "planted.txt"));
  EXPECT_FALSE(fs::exists(f.home / "planted.txt"));
}

TEST(WorkspaceGuard, AWorkingFolderSwappedForALinkAfterItsCheckStaysClosed) {
  FileToolsFixture f;
  write_file(f.home / ".ssh" / "id_test", "PRIVATE KEY");
  const fs::path folder = core::agent_workspace_dir() / "swapped";
  write_file(folder / "id_test", "inside");
  ASSERT_TRUE(check_workspace_override(folder));
  ChatTarget target{folder / "id_test", folder, false};
  fs::remove_all(folder);
  fs::create_directory_symlink(f.home / ".ssh", folder);
  auto opened = open_chat_target(target, O_RDONLY);
  ASSERT_FALSE(opened);
  ASSERT_TRUE(opened.error().refusal);
  EXPECT_EQ(*opened.error().refusal,
            "Not an allowed workspace folder (system or credential directory): " + (f.home / ".ssh").string());
  auto parent = open_chat_parent(target, /*create=*/true);
  ASSERT_FALSE(parent);
  EXPECT_TRUE(parent.error().refusal);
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
